# The three libFuzzer targets (API sequences, kernels, the tool's input path) with ASan
# and UBSan: each replays its committed seed corpus (the reproducers of past crashes and
# hangs among the seeds) and then fuzzes for a short, bounded time: 20 s in CI. An input
# that runs past libFuzzer's 20 s per-input limit is a hang and fails the suite. Longer
# runs belong in a job of their own: ZQ_FUZZ_SECONDS=600 bash scripts/test.d/50-fuzz.sh,
# or scripts/fuzz SECONDS [TARGET...].
source "$(dirname "$0")/../lib/suite.sh"
scripts/fuzz "${ZQ_FUZZ_SECONDS:-20}"
