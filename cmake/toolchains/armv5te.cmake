# SPDX-License-Identifier: MIT
# ARMv5TE (ARM9E class), ARM state, soft-float EABI: Debian's arm-linux-gnueabi
# compilers, run under qemu-arm. ARM state because the DSP instructions the
# primitives use have no Thumb-1 encoding.
set(ZQ_CROSS_TRIPLE arm-linux-gnueabi)
set(ZQ_CROSS_PROCESSOR armv5te)
set(ZQ_CROSS_FLAGS "-march=armv5te -marm -mfloat-abi=soft")
set(ZQ_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
