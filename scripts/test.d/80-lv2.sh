# The LV2 plugin: the lilv test host (against the engine and the host layer, bad input,
# real-time checks), then the bundle in real hosts (lv2_validate, lv2info, lv2file,
# lv2apply, GStreamer, PipeWire) on recordings from Debian packages, the user install,
# one pass of the run() benchmark and a short run of the fuzzer.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio lv2
cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS" --target quelvane_lv2 qv_lv2_tests qv_lv2_check quelvane
ctest --preset host -L lv2 -j "$ZQ_JOBS"
bash plugins/lv2/tests/hosts.sh build/host
scripts/deps bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$ZQ_JOBS" --target qv_lv2_bench
build/bench/plugins/lv2/bench/qv_lv2_bench --benchmark_min_time=0 --benchmark_repetitions=1 \
    --benchmark_format=console >/dev/null
echo "lv2 bench smoke: ok"
# The plugin's fuzzer, on a copy of its seed corpus (regression inputs included).
scripts/fuzz "${ZQ_FUZZ_SECONDS:-20}" fuzz_lv2
