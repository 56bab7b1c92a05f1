# 32-bit ARM with hardware floating point (Debian armhf, Raspberry Pi OS's
# 32-bit system). time_t is 32 bits wide here.
set(TOLVANE_TRIPLET arm-linux-gnueabihf)
set(TOLVANE_QEMU_ARCH arm)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
