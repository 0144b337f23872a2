# Native release build and the whole test suite, after the cheap check that the sources
# follow .clang-format.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio format interop
scripts/check-format
cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS"
ctest --preset host -j "$ZQ_JOBS"
