# Cross-compiling for another Debian architecture with Debian's cross
# compilers and the target's multiarch libraries. Included by the
# per-architecture toolchain files, which set TOLVANE_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TOLVANE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TOLVANE_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOLVANE_TRIPLET})

# Programs are the build machine's; libraries, headers and CMake packages
# the target's, from /usr/lib/TRIPLET and /usr/include/TRIPLET.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_FIND_ROOT_PATH /)

# pkg-config (which finds libcurl) must see the target's .pc files only, or
# it hands back the build machine's library.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TOLVANE_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# What runs the target's programs here: the test discovery at build time and
# ctest.
find_program(TOLVANE_QEMU qemu-${TOLVANE_QEMU_ARCH}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_QEMU})
