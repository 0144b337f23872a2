# The Android effect library (libquelvanefx.so) driven as the device's audio framework
# drives it, natively and under qemu-user for ARMv7-A Thumb-2 and AArch64: the driving
# host's session checks and output comparison with the host layer, and the library's
# ELF interface. The input is a speech recording from alsa-utils.
set -euo pipefail
ZQ_JOBS=${ZQ_JOBS:-$(nproc)}
scripts/deps build cross android
data=$PWD/build/android-data
bash tests/android/make-recordings.sh "$data"

for preset in host armv7-thumb aarch64; do
  echo "---- $preset"
  cmake --preset "$preset" -DZQ_ANDROID_DATA="$data" >/dev/null
  cmake --build --preset "$preset" -j "$ZQ_JOBS" --target quelvane_effect qvfx_host >/dev/null
  ctest --preset "$preset" -L android -V 2>&1 |
    grep -E '^[0-9]+: (descriptor|session|A:|B:|PASS|FAIL|exports|needed|cpu arch)' || true
  ctest --preset "$preset" -L android --output-on-failure
done
echo "transcript of session A: build/host/tests/android/transcript.txt"
