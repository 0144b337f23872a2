# The three libFuzzer targets (API sequences, kernels, the tool's input path) with ASan
# and UBSan: each replays its committed seed corpus and then fuzzes for a short, bounded
# time. Longer runs: scripts/fuzz SECONDS.
source "$(dirname "$0")/../lib/suite.sh"
scripts/fuzz "${ZQ_FUZZ_SECONDS:-20}"
