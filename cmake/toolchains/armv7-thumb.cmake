# SPDX-License-Identifier: MIT
# ARMv7-A in Thumb-2, hard-float EABI: Debian's arm-linux-gnueabihf compilers, run
# under qemu-arm. Thumb-2 carries every DSP instruction the primitives use. The
# hard-float ABI needs an FPU in the architecture name (+fp, VFPv3-D16, the Debian
# armhf baseline); the engine itself uses no floating point.
set(ZQ_CROSS_TRIPLE arm-linux-gnueabihf)
set(ZQ_CROSS_PROCESSOR armv7-a)
set(ZQ_CROSS_FLAGS "-march=armv7-a+fp -mthumb -mfloat-abi=hard")
set(ZQ_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
