# The ARM builds under qemu-user: ARMv5TE (ARM state, DSP-instruction primitives),
# ARMv7-A Thumb-2 (the same primitives) and AArch64 (portable primitives). Each runs
# the whole test suite through CTest's cross-compiling emulator, plus the checks of
# the shipped library (exports, NEEDED, DSP instructions in the kernels). Then the
# long scenario runs on all three and natively on x86-64: its output hashes must be
# identical, line for line.
set -euo pipefail
ZQ_JOBS=${ZQ_JOBS:-$(nproc)}
scripts/deps build cross

declare -A emulator=(
  [armv5te]="qemu-arm -L /usr/arm-linux-gnueabi"
  [armv7-thumb]="qemu-arm -L /usr/arm-linux-gnueabihf"
  [aarch64]="qemu-aarch64 -L /usr/aarch64-linux-gnu"
)
out=build/arm-scenario
mkdir -p "$out"

for preset in armv5te armv7-thumb aarch64; do
  echo "---- $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$ZQ_JOBS"
  ctest --preset "$preset" -j "$ZQ_JOBS"
done

# The native scenario in a build of its own: only the library and the program.
cmake -S . -B build/arm-x86-64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TOOLS=OFF \
      -DZQ_WERROR=ON >/dev/null
cmake --build build/arm-x86-64 -j "$ZQ_JOBS" --target zq_scenario >/dev/null
scenario=tests/arm/scenario/zq_scenario
build/arm-x86-64/$scenario >"$out/x86-64.txt"
status=0
for preset in armv5te armv7-thumb aarch64; do
  ${emulator[$preset]} "build/$preset/$scenario" >"$out/$preset.txt"
  if cmp -s "$out/x86-64.txt" "$out/$preset.txt"; then
    echo "scenario $preset: identical to x86-64: $(tail -n 1 "$out/$preset.txt")"
  else
    echo "scenario $preset: DIFFERS from x86-64 (first differing scenes):"
    diff "$out/x86-64.txt" "$out/$preset.txt" | head -n 8 || true
    status=1
  fi
done
exit $status
