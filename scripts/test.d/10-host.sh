# Native release build and the whole test suite.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio
cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS"
ctest --preset host -j "$ZQ_JOBS"
