# Native release build and the whole test suite.
set -euo pipefail
scripts/deps build audio
cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS"
ctest --preset host -j "$ZQ_JOBS"
