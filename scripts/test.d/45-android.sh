# The Android effect library (libquelvanefx.so) driven as the device's audio framework
# drives it, natively and under qemu-user for ARMv5TE, ARMv7-A Thumb-2 (with and without
# NEON, which the NDK's armeabi-v7a turns on) and AArch64: the driving host's session
# checks, its output comparison with the host layer, the no-allocation check of
# process(), and the library's ELF interface. The sessions' output hashes must also
# agree between the five targets. The input is a speech recording from alsa-utils.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build cross android
out=build/android-suite
mkdir -p "$out"
# The vendor tree's build files: Blueprint's formatter parses them and finds nothing to
# change (their paths, sources and exports: the android_blueprint test).
unformatted=$(bpfmt -l Android.bp android/Android.bp)
[ -z "$unformatted" ] || { echo "bpfmt would change: $unformatted"; bpfmt -d Android.bp android/Android.bp; exit 1; }

status=0
for preset in host armv5te armv7-thumb armv7-neon aarch64; do
  echo "---- $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$ZQ_JOBS" --target quelvane_effect qvfx_host >/dev/null
  if ! ctest --preset "$preset" -L android -V >"$out/$preset.log" 2>&1; then
    cat "$out/$preset.log"
    status=1
    continue
  fi
  grep -E '^[0-9]+: (descriptor|session|A:|B:|alloc|strict|PASS|exports|needed|cpu arch)' \
    "$out/$preset.log" | sed 's/^[0-9]*: //'
  grep -o 'output hash [0-9a-f]*' "$out/$preset.log" >"$out/$preset.hashes"
done
for preset in armv5te armv7-thumb armv7-neon aarch64; do
  [ -s "$out/$preset.hashes" ] || continue
  if cmp -s "$out/host.hashes" "$out/$preset.hashes"; then
    echo "output hashes $preset: identical to x86-64"
  else
    echo "output hashes $preset: DIFFER from x86-64"; status=1
  fi
done
echo "transcript of session A: build/host/tests/android/transcript.txt"
exit $status
