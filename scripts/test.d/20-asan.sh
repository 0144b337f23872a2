# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang):
# any signed overflow, bad shift or out-of-bounds access in the engine fails it.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio fuzz interop
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j "$ZQ_JOBS"
ctest --preset host-asan -j "$ZQ_JOBS"
