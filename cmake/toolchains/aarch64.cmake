# SPDX-License-Identifier: MIT
# AArch64 (ARMv8-A): Debian's aarch64-linux-gnu compilers, run under qemu-aarch64.
# The primitives are the portable ones here; A64 has no 16x16 DSP multiplies.
set(ZQ_CROSS_TRIPLE aarch64-linux-gnu)
set(ZQ_CROSS_PROCESSOR aarch64)
set(ZQ_CROSS_FLAGS "-march=armv8-a")
set(ZQ_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
