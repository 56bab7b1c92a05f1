# 32-bit x86 (Debian i386): old PCs, thin clients and x86 NAS boxes. Debian's
# compiler targets the i686 without SSE2, and time_t is 32 bits wide here.
set(TOLVANE_TRIPLET i686-linux-gnu)
set(TOLVANE_QEMU_ARCH i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
