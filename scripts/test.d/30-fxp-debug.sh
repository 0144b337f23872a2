# The whole test suite on the counting debug arithmetic (every saturation and wrap
# counted, every range promise of the kernels checked), then the long deterministic
# scenario on it and on the portable build (suite 10's host tree): the counters only
# observe, so both must print the same hashes.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio
cmake --preset fxp-debug >/dev/null
cmake --build --preset fxp-debug -j "$ZQ_JOBS"
ctest --preset fxp-debug -j "$ZQ_JOBS"

cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS" --target zq_scenario >/dev/null
out=build/fxp-debug/scenario
scenario_run "$out" host build/host/tools/scenario/zq_scenario
scenario_run "$out" fxp-debug build/fxp-debug/tools/scenario/zq_scenario
scenario_same "$out" host fxp-debug
