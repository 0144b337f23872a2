# The LV2 plugin: the lilv test host (against the engine and the host layer, bad input,
# real-time checks), then the bundle in real hosts (lv2_validate, lv2info, lv2file,
# lv2apply, GStreamer, PipeWire) on recordings from Debian packages, the user install,
# one pass of the run() benchmark and a short run of the fuzzer.
set -euo pipefail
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
scripts/deps fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$ZQ_JOBS" --target fuzz_lv2
fuzz_dir=build/fuzz-run/fuzz_lv2
rm -rf "$fuzz_dir"
mkdir -p "$fuzz_dir/corpus" "$fuzz_dir/artifacts"
cp plugins/lv2/fuzz/corpus/* "$fuzz_dir/corpus/"
build/fuzz/plugins/lv2/fuzz/fuzz_lv2 "$fuzz_dir/corpus" -max_total_time="${ZQ_FUZZ_SECONDS:-20}" \
    -max_len=16384 -timeout=20 -artifact_prefix="$fuzz_dir/artifacts/" >"$fuzz_dir/log.txt" 2>&1 || {
    grep -E "fuzz_lv2:|runtime error|SUMMARY" "$fuzz_dir/log.txt" | head -n 5
    echo "lv2 fuzz: FAILED, input kept in $fuzz_dir/artifacts/"
    exit 1
}
echo "lv2 fuzz: ok, $(grep -E '^#[0-9]+[[:space:]]+DONE' "$fuzz_dir/log.txt" | tail -n 1)"
