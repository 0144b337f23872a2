#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The driving host's input: the speech recordings alsa-utils ships (48 kHz mono WAVs),
# joined into a 10-second stereo stream at 48000 Hz (two orders of the same files, so
# the channels differ) and a mono stream resampled to 44100 Hz, as raw s16le.
# Usage: make-recordings.sh OUTPUT_DIR
set -euo pipefail
out=$1
src=/usr/share/sounds/alsa
mkdir -p "$out"
[ -s "$out/stereo48.s16" ] && [ -s "$out/mono44.s16" ] && exit 0
if ! command -v sox >/dev/null || [ ! -f "$src/Front_Left.wav" ]; then
  echo "sox or the alsa-utils recordings missing (scripts/deps android): no recordings made"
  exit 0
fi
order=(Front_Left Front_Center Front_Right Side_Left Side_Right Rear_Left Rear_Center Rear_Right)
left=() right=()
for n in "${order[@]}"; do left+=("$src/$n.wav"); done
for (( i=${#order[@]}-1; i>=0; i-- )); do right+=("$src/${order[$i]}.wav"); done
raw=(-t raw -e signed -b 16 -L)
sox -D -R "${left[@]}" "$out/left.wav"
sox -D -R "${right[@]}" "$out/right.wav"
sox -D -R -M "$out/left.wav" "$out/right.wav" "${raw[@]}" "$out/stereo48.s16"
sox -D -R "$out/left.wav" -r 44100 "${raw[@]}" "$out/mono44.s16"
rm -f "$out/left.wav" "$out/right.wav"
