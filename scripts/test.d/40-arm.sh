# The ARM builds under qemu-user: ARMv5TE (ARM state, DSP-instruction primitives),
# ARMv7-A Thumb-2 (the same primitives) and AArch64 (portable primitives, NEON fast
# forms). Each runs the whole test suite through CTest's cross-compiling emulator (the
# scenario's pinned hash and the fuzzers' seed corpora among them), plus the checks of
# the shipped library (exports, NEEDED, DSP instructions in the kernels). ARMv7-A
# Thumb-2 with NEON (the DSP primitives beside the NEON fast forms) differs from
# armv7-thumb in the engine only: it builds and runs the engine's tests (the kernel
# equivalence tests among them), the pinned scenario hash, the corpora and the library
# checks, not the host layer's tests a second time. Then the long scenario of all four is compared, line for line, with the native
# one of suite 10's host tree, so a mismatch names its scenes.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build cross

declare -A emulator=(
  [armv5te]="qemu-arm -L /usr/arm-linux-gnueabi"
  [armv7-thumb]="qemu-arm -L /usr/arm-linux-gnueabihf"
  [armv7-neon]="qemu-arm -L /usr/arm-linux-gnueabihf"
  [aarch64]="qemu-aarch64 -L /usr/aarch64-linux-gnu"
)
presets=(armv5te armv7-thumb aarch64)

for preset in "${presets[@]}"; do
  echo "---- $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$ZQ_JOBS"
  ctest --preset "$preset" -j "$ZQ_JOBS"
done

echo "---- armv7-neon"
cmake --preset armv7-neon >/dev/null
cmake --build --preset armv7-neon -j "$ZQ_JOBS" --target zq_tests zq_scenario zq_shared \
  zq_corpus_kernels zq_corpus_api
ctest --preset armv7-neon -j "$ZQ_JOBS" -L 'unit|vector'
ctest --preset armv7-neon -R '^arm_'
presets+=(armv7-neon)

cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS" --target zq_scenario >/dev/null
out=build/arm-scenario
scenario_run "$out" x86-64 build/host/tools/scenario/zq_scenario
for preset in "${presets[@]}"; do
  # The emulator command is split into its words on purpose.
  # shellcheck disable=SC2086
  scenario_run "$out" "$preset" ${emulator[$preset]} "build/$preset/tools/scenario/zq_scenario"
done
scenario_same "$out" x86-64 "${presets[@]}"
