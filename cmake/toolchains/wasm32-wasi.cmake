# SPDX-License-Identifier: MIT
# WebAssembly (wasm32) with Debian's clang-14 and lld-14, wasi-libc and the wasm32
# libc++ (packages wasi-libc, libc++-14-dev-wasm32, libc++abi-14-dev-wasm32,
# libclang-rt-14-dev-wasm32: a few MB, no other SDK). Programs are WASI commands that
# Node.js runs (web/node/run-wasi.mjs, also CTest's emulator); the browser module is a
# reactor that imports nothing.
#
# The engine builds with the portable primitives and the same SSE2 block forms as on
# x86-64: web/sse2/emmintrin.h gives their intrinsics on WebAssembly SIMD, and
# __SSE2__ is defined for every unit, as it is on x86-64, so that every unit sees the
# same inline forms. The unit tests compare those forms with the scalar ones.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(ZQ_WASM ON)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(ZQ_WASM_SIMD "-msimd128 -D__SSE2__=1 -I${CMAKE_CURRENT_LIST_DIR}/../../web/sse2")
set(CMAKE_C_FLAGS_INIT "${ZQ_WASM_SIMD}")
# GoogleTest (test builds) cannot redirect streams without dup and mkstemp.
set(CMAKE_CXX_FLAGS_INIT "${ZQ_WASM_SIMD} -fno-exceptions -DGTEST_HAS_STREAM_REDIRECTION=0")
set(CMAKE_EXECUTABLE_SUFFIX_C .wasm)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)
# The compiler checks build an archive: no runtime is needed to test the compiler.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ZQ_NODE_PROGRAM node)
if(ZQ_NODE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQ_NODE_PROGRAM} --no-warnings
      ${CMAKE_CURRENT_LIST_DIR}/../../web/node/run-wasi.mjs)
endif()
