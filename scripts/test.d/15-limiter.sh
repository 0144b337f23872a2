# The host layer's true-peak limiter on real recordings from Debian packages: speech
# (alsa-utils' channel announcements, 48 kHz) and music (lmms-common's samples,
# 44.1 kHz: guitar, choir, piano, drum and synth loops), each resampled to several
# engine rates, with the engine's default +6 dB. libebur128 measures the true peak:
# no sample above the ceiling, the true peak within 0.1 dB of it. Uses the host
# preset's build (10-host.sh).
set -euo pipefail
scripts/deps build audio recordings
cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS" --target qvh_limiter_audio
music=/usr/share/lmms/samples
speech=/usr/share/sounds/alsa
files=(
  "$music/latin/latin_guitar03.ogg" "$music/stringsnpads/chorus02.ogg"
  "$music/instruments/piano02.ogg" "$music/instruments/flute01.ogg"
  "$music/beats/909beat01.ogg" "$music/beats/jungle01.ogg"
  "$music/bassloops/techno_synth02.ogg"
  "$speech/Front_Center.wav" "$speech/Front_Left.wav" "$speech/Rear_Right.wav"
)
bin=build/host/tests/host/qvh_limiter_audio
"$bin" -1 48000,44100,22050,16000,8000 "${files[@]}"
# A deeper ceiling on two of them.
"$bin" -6 48000,11025 "${files[0]}" "${files[7]}"
