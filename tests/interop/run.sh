#!/usr/bin/env bash
# The quelvane tool beside other audio programs, on real music (Debian's
# extremetuxracer-data, decoded once with ffmpeg to 16-bit WAV so that every program
# measures the same samples):
# - loudness: integrated loudness and loudness range of clips with long pauses against
#   ffmpeg's ebur128 filter, within 0.1 LU and 0.5 LU;
# Prints one line per check and "N passed, N failed" at the end.
# Usage: tests/interop/run.sh QUELVANE_BINARY
set -uo pipefail
tool="$(realpath "$1")"
music=/usr/share/games/etr/music
work="$(mktemp -d "${TMPDIR:-/tmp}/quelvane-interop.XXXXXX")"
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() {  # check NAME CONDITION-EXIT-CODE DETAIL
    if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok    $1  $3"
    else failed=$((failed + 1)); echo "FAIL  $1  $3"; fi
}
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
as16() { echo "aresample=48000,aformat=sample_fmts=s16:channel_layouts=stereo"; }

# music SECONDS, a pause of digital silence, music SECONDS at GAIN dB
make_clip() {  # OUT SECONDS PAUSE GAIN
    ff -i "$music/race1-jt.ogg" -i "$music/calmrace-ks.ogg" \
        -f lavfi -t "$3" -i anullsrc=r=48000:cl=stereo -filter_complex \
        "[0]atrim=0:$2,$(as16)[a];[2]$(as16)[s];[1]atrim=0:$2,$(as16),volume=$4dB[b];[a][s][b]concat=n=3:v=0:a=1" \
        -c:a pcm_s16le "$1"
}

# ---- loudness against ffmpeg's ebur128 filter
for clip in "10 30 0" "25 30 -12"; do
    set -- $clip
    f="$work/clip-$1s-pause-$2s-gain$3.wav"
    make_clip "$f" "$@"
    read -r ffi fflra < <(ffmpeg -nostdin -hide_banner -nostats -i "$f" -af ebur128 -f null - 2>&1 |
        awk '/^ +I:/ { i = $2 } /^ +LRA:/ { l = $2 } END { print i, l }')
    read -r qi qlra < <("$tool" --measure -q --report - "$f" |
        awk -F'[:,]' '/"integrated_lufs"/ && !i { i = $2 } /"loudness_range_lu"/ && !l { l = $2 }
                     END { print i + 0, l + 0 }')
    di=$(awk -v a="$qi" -v b="$ffi" 'BEGIN { d = a - b; print (d < 0 ? -d : d) }')
    dl=$(awk -v a="$qlra" -v b="$fflra" 'BEGIN { d = a - b; print (d < 0 ? -d : d) }')
    awk -v d="$di" 'BEGIN { exit !(d <= 0.1) }'; check "integrated $(basename "$f")" $? \
        "quelvane $qi LUFS, ffmpeg $ffi LUFS (|d| $di, limit 0.1)"
    awk -v d="$dl" 'BEGIN { exit !(d <= 0.5) }'; check "range $(basename "$f")" $? \
        "quelvane $qlra LU, ffmpeg $fflra LU (|d| $dl, limit 0.5)"
done

echo "interop: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
