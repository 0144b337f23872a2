# The host layer's true-peak limiter and meter on real recordings from Debian packages:
# speech (alsa-utils' channel announcements, 48 kHz) and music (lmms-common's samples,
# 44.1 kHz: guitar, choir, piano, flute, drum and synth loops), each resampled to all
# eight engine rates, with the engine's default +6 dB. ffmpeg's ebur128=peak=true
# measures: the limited output never above the ceiling and within 0.1 dB under it; the
# tool's report (the host meter) within 0.1 LU, 0.5 LU and 0.1 dB of ffmpeg's figures.
# Uses the host preset's build (10-host.sh).
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio interop recordings
cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS" --target qvh_limiter_audio quelvane
/usr/bin/python3 tests/host/limiter_ffmpeg.py build/host/tests/host/qvh_limiter_audio \
  build/host/tools/quelvane/quelvane "$ZQ_JOBS"
