# The whole test suite on the counting debug arithmetic (every saturation and wrap
# counted, every range promise of the kernels checked), then the long deterministic
# scenario on it and on the portable build: the counters only observe, so both must
# print the same hashes.
set -euo pipefail
scripts/deps build audio
cmake --preset fxp-debug >/dev/null
cmake --build --preset fxp-debug -j "$ZQ_JOBS"
ctest --preset fxp-debug -j "$ZQ_JOBS"

cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS" --target zq_scenario >/dev/null
scenario=tests/arm/scenario/zq_scenario
out=build/fxp-debug/scenario
mkdir -p "$out"
build/host/$scenario >"$out/host.txt"
build/fxp-debug/$scenario >"$out/fxp-debug.txt"
if cmp -s "$out/host.txt" "$out/fxp-debug.txt"; then
  echo "scenario fxp-debug: identical to host: $(tail -n 1 "$out/fxp-debug.txt")"
else
  echo "scenario fxp-debug: DIFFERS from host (first differing scenes):"
  diff "$out/host.txt" "$out/fxp-debug.txt" | head -n 8 || true
  exit 1
fi
