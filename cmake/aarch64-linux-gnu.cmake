# 64-bit ARM (Debian arm64: Raspberry Pi 3 and later with a 64-bit system).
set(TOLVANE_TRIPLET aarch64-linux-gnu)
set(TOLVANE_QEMU_ARCH aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
