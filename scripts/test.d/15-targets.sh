# The limiter and loudness targets of the tool on real speech and music from Debian
# packages at several rates, measured by the tool's meter and by ffmpeg's ebur128; then
# the same recordings against ffmpeg's two-pass loudnorm, a table of figures (no check,
# about ten seconds).
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio interop recordings
cmake --preset host >/dev/null
need_target targets host quelvane
cmake --build --preset host -j "$ZQ_JOBS" --target quelvane >/dev/null
rc=0
/usr/bin/python3 tests/targets/run.py build/host/tools/quelvane/quelvane || rc=$?
/usr/bin/python3 bench/targets_loudnorm.py build/host/tools/quelvane/quelvane
exit "$rc"
