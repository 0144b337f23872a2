# SPDX-License-Identifier: MIT
# Shared part of the Debian cross toolchains: the caller sets ZQ_CROSS_TRIPLE,
# ZQ_CROSS_PROCESSOR, ZQ_CROSS_FLAGS and ZQ_CROSS_QEMU, and this file points CMake at
# the triple's compilers and sysroot, and at qemu-user to run what it builds (tests,
# the scenario program). Nothing here looks at the build machine beyond finding
# those programs, so an Android NDK toolchain file can replace it one for one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZQ_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${ZQ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZQ_CROSS_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "${ZQ_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZQ_CROSS_FLAGS}")

# Libraries, headers and packages come from the target's sysroot only; programs
# (the compilers, binutils, qemu) from the build machine.
set(ZQ_CROSS_SYSROOT /usr/${ZQ_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${ZQ_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and GoogleTest discovery run every target program through the emulator,
# with the sysroot as the dynamic loader's root.
find_program(ZQ_QEMU_PROGRAM ${ZQ_CROSS_QEMU})
if(ZQ_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQ_QEMU_PROGRAM} -L ${ZQ_CROSS_SYSROOT})
endif()
