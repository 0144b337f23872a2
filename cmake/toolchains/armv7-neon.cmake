# SPDX-License-Identifier: MIT
# ARMv7-A in Thumb-2 with NEON, hard-float EABI: the armv7-thumb target plus the
# Advanced SIMD unit every ARMv7 phone core has. The primitives are still the DSP
# instructions; with NEON there the kernels run their fast forms, whose block loops
# and low-cut lanes are NEON (src/arch/fast/). Run under qemu-arm.
set(ZQ_CROSS_TRIPLE arm-linux-gnueabihf)
set(ZQ_CROSS_PROCESSOR armv7-a)
set(ZQ_CROSS_FLAGS "-march=armv7-a+neon -mthumb -mfloat-abi=hard")
set(ZQ_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
