# 64-bit RISC-V (Debian riscv64): RV64GC boards such as the VisionFive 2 or
# the Milk-V Mars, which run Debian 13.
set(TOLVANE_TRIPLET riscv64-linux-gnu)
set(TOLVANE_QEMU_ARCH riscv64)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
