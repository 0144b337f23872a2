# Benchmarks, smoke only, and the committed instruction counts: the bench preset builds,
# every benchmark runs one iteration, and the drivers process the chain, each kernel and the host layer's streaming call
# in strict seccomp mode (no system call during processing). No timing is asserted; bench/callgrind and bench/compare
# print the figures.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$ZQ_JOBS" --target zq_bench zq_bench_driver zq_bench_wav \
    qvh_bench qvh_bench_driver
build/bench/bench/zq_bench --benchmark_min_time=0 --benchmark_repetitions=1 \
    --benchmark_format=console >/dev/null
build/bench/bench/qvh_bench --benchmark_min_time=0 --benchmark_repetitions=1 \
    --benchmark_format=console >/dev/null
# The host layer's streaming call with the limiter on, int16 and float, blocks of 1 to
# 4096 frames, setting changes and the flush: no allocation, no system call.
out=$(build/bench/bench/qvh_bench_driver 1000 --strict | tail -n 2 | tr '\n' ' ')
[ "$out" = "blocks=1000 allocs=0 errors=0 flush=ok strict: ok, no system call during processing " ] || {
    echo "bench: the host layer's streaming call allocated or made a system call: $out"
    exit 1
}
for what in chain lowcut harmonics peak_env peak_smooth rms_meter rms_smooth; do
    out=$(build/bench/bench/zq_bench_driver "$what" 5 960 6 2 --strict | tail -n 1)
    [ "$out" = "strict: ok, no system call during processing" ] || {
        echo "bench: $what made a system call during processing: $out"
        exit 1
    }
done
echo "bench smoke: ok"
# The committed instruction counts are what the benchmark prints: a change that moves a
# figure past the table's band fails here until the table is written anew (bench/tables).
# The bands themselves first, on a README of the test's own (under a second). Timings and
# the ARM counts are not checked here: bench/tables --check --timings / --slow.
bench/tables-test
bench/tables --check
