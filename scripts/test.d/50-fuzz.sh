# The three libFuzzer targets (API sequences, kernels, the tool's input path) with ASan
# and UBSan: each replays its committed seed corpus and then fuzzes for a short, bounded
# time. Longer runs: scripts/fuzz SECONDS.
set -euo pipefail
scripts/fuzz "${ZQ_FUZZ_SECONDS:-20}"
