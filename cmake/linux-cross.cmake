# The toolchain file of every Linux build for one architecture of
# scripts/common/architectures, given as -DTOLVANE_ARCH=NAME: the build
# machine's own (amd64) with its compilers, or another with Debian's cross
# compilers, against the sysroot of scripts/static/sysroot.sh given as
# -DTOLVANE_SYSROOT. Its processor, triplet, qemu and core, and whether a
# static file of it is position-independent, are the table's.
if(NOT TOLVANE_ARCH)
  message(FATAL_ERROR "linux-cross.cmake: give -DTOLVANE_ARCH=NAME, a name in scripts/common/architectures")
endif()
# try_compile configures small projects with this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVANE_ARCH TOLVANE_SYSROOT)
set(TOLVANE_ARCH_TABLE ${CMAKE_CURRENT_LIST_DIR}/../scripts/common/architectures)
file(STRINGS ${TOLVANE_ARCH_TABLE} TOLVANE_ARCH_LINE REGEX "^${TOLVANE_ARCH}[ \t]")
if(NOT TOLVANE_ARCH_LINE)
  message(FATAL_ERROR "linux-cross.cmake: no architecture '${TOLVANE_ARCH}' in ${TOLVANE_ARCH_TABLE}")
endif()
string(REGEX REPLACE "[ \t]+" ";" TOLVANE_ARCH_LINE "${TOLVANE_ARCH_LINE}")
list(LENGTH TOLVANE_ARCH_LINE TOLVANE_ARCH_COLUMNS)
if(NOT TOLVANE_ARCH_COLUMNS EQUAL 10)
  message(FATAL_ERROR "linux-cross.cmake: ${TOLVANE_ARCH}'s line of ${TOLVANE_ARCH_TABLE} has ${TOLVANE_ARCH_COLUMNS} columns, not 10")
endif()
list(GET TOLVANE_ARCH_LINE 1 TOLVANE_TRIPLET)
list(GET TOLVANE_ARCH_LINE 3 TOLVANE_QEMU_CORE)
list(GET TOLVANE_ARCH_LINE 6 CMAKE_SYSTEM_PROCESSOR)
list(GET TOLVANE_ARCH_LINE 8 TOLVANE_ARCH_PIE)
# Read by CMakeLists.txt: a static file of this architecture is a static PIE.
if(TOLVANE_ARCH_PIE STREQUAL "pie")
  set(TOLVANE_STATIC_PIE ON)
else()
  set(TOLVANE_STATIC_PIE OFF)
endif()
set(CMAKE_SYSTEM_NAME Linux)

# The build machine's own: its compilers, nothing else changed.
if(TOLVANE_QEMU_CORE STREQUAL "-")
  set(CMAKE_C_COMPILER gcc)
  set(CMAKE_CXX_COMPILER g++)
  return()
endif()

set(CMAKE_C_COMPILER ${TOLVANE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TOLVANE_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOLVANE_TRIPLET})

# Programs are the build machine's; libraries, headers and CMake packages
# the target's: the sysroot's, and those the builds name by their path.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_FIND_ROOT_PATH /)

# pkg-config (which finds libcurl) must see the target's .pc files only, or
# it hands back the build machine's library.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TOLVANE_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# What runs the target's programs here, on the core of the board they are
# for: the test discovery at build time and ctest.
string(REGEX MATCH "^[^:]*" TOLVANE_QEMU_NAME "${TOLVANE_QEMU_CORE}")
string(REGEX REPLACE "^[^:]*:" "" TOLVANE_QEMU_CPU "${TOLVANE_QEMU_CORE}")
find_program(TOLVANE_QEMU ${TOLVANE_QEMU_NAME} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_QEMU} -cpu ${TOLVANE_QEMU_CPU})

# The target's C library from the sysroot, in place of the cross compiler's
# copy (libc6-dev-ARCH-cross, built from a glibc source the archive no longer
# serves, which a static file would have to ship). The cross compiler's
# built-in header list puts /usr/TRIPLET/include, that copy's headers, before
# the sysroot's, so the list is given whole: libstdc++'s and gcc's own
# headers, then the sysroot's. -B puts the sysroot's start files and
# libraries before the copy's, and every link runs under link-guard.sh,
# which fails it if anything still came from the copy. Without a sysroot
# (the ARM test programs, which link the target's shared -dev packages and
# ship nothing) the cross compiler's own C library serves.
if(NOT TOLVANE_SYSROOT)
  return()
endif()
set(CMAKE_SYSROOT ${TOLVANE_SYSROOT})
execute_process(COMMAND ${TOLVANE_TRIPLET}-gcc -print-multiarch OUTPUT_VARIABLE TOLVANE_MULTIARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${TOLVANE_TRIPLET}-gcc -print-file-name=include OUTPUT_VARIABLE TOLVANE_GCC_INCLUDE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(TOLVANE_C_INCLUDES "-nostdinc -isystem ${TOLVANE_GCC_INCLUDE} -isystem ${TOLVANE_SYSROOT}/usr/include/${TOLVANE_MULTIARCH} -isystem ${TOLVANE_SYSROOT}/usr/include")
set(TOLVANE_CXX_DIR /usr/${TOLVANE_TRIPLET}/include/c++/12)
set(CMAKE_C_FLAGS_INIT "${TOLVANE_C_INCLUDES}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${TOLVANE_CXX_DIR} -isystem ${TOLVANE_CXX_DIR}/${TOLVANE_TRIPLET} -isystem ${TOLVANE_CXX_DIR}/backward ${TOLVANE_C_INCLUDES}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-B${TOLVANE_SYSROOT}/usr/lib/${TOLVANE_MULTIARCH}/")
endforeach()
foreach(lang C CXX)
  set(CMAKE_${lang}_LINKER_LAUNCHER sh ${CMAKE_CURRENT_LIST_DIR}/link-guard.sh ${TOLVANE_SYSROOT} ${TOLVANE_TRIPLET})
endforeach()
