# 32-bit ARM, soft-float EABI (Debian armel, ARMv5TE): the code that ARMv6
# boards run (Raspberry Pi Zero, Zero W and 1, ARM1176), and older NAS boxes.
# Debian's armhf starts at ARMv7 and dies on their first instruction.
set(TOLVANE_TRIPLET arm-linux-gnueabi)
set(TOLVANE_QEMU_ARCH arm)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
