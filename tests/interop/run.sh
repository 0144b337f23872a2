#!/usr/bin/env bash
# The quelvane tool beside other audio programs, on real music (Debian's
# extremetuxracer-data, decoded once with ffmpeg to 16-bit WAV so that every program
# measures the same samples):
# - loudness: integrated loudness and loudness range of clips with long pauses against
#   ffmpeg's ebur128 filter, within 0.1 LU and 0.5 LU;
# - pipes: sox and ffmpeg feeding the tool WAV and FLAC and Ogg on stdin, and reading its
#   stdout, without a warning and with every sample the same as file to file;
# - an output over 4 GiB (a sparse RF64 input of silence): written as RF64 with every
#   frame (skipped when the disk has less than 12 GB free).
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

# ---- pipes
src="$work/clip-10s-pause-30s-gain0.wav"
frames=$(soxi -s "$src")
"$tool" -q "$src" "$work/ref.wav"
sox "$work/ref.wav" -t s16 "$work/ref.s16"
same() { cmp -s "$1" "$work/ref.s16"; }

sox "$src" "$work/in.flac"
sox -V2 "$work/in.flac" -t wav - 2>"$work/sox1.err" | "$tool" -q - - 2>"$work/q.err" |
    sox -V2 -t wav - "$work/out.flac" 2>"$work/sox2.err"
sox "$work/out.flac" -t s16 "$work/out.s16"
[ ! -s "$work/sox2.err" ] && [ ! -s "$work/q.err" ] && same "$work/out.s16"
check "sox | quelvane - - | sox" $? "$(soxi -s "$work/out.flac") of $frames frames, sox said: '$(head -c 200 "$work/sox2.err")'"

sox "$src" -t wav - | "$tool" -q - - | ffmpeg -nostdin -hide_banner -loglevel warning -i -     -f s16le "$work/ff.s16" 2>"$work/ff.err"
# ffmpeg notes that a plain WAV names no channel layout; anything else is a complaint.
! grep -viq "guessed channel layout" "$work/ff.err" && cmp -s "$work/ff.s16" "$work/ref.s16"
check "sox | quelvane - - | ffmpeg" $? "$(( $(stat -c %s "$work/ff.s16") / 4 )) of $frames frames, ffmpeg said: '$(head -c 200 "$work/ff.err")'"

sox "$src" -t flac - | "$tool" -q - - 2>"$work/q.err" | sox -t wav - -t s16 "$work/fl.s16"
[ ! -s "$work/q.err" ] && same "$work/fl.s16"
check "FLAC on stdin (sox -t flac -)" $? "$(head -c 200 "$work/q.err")"

ff -i "$music/race1-jt.ogg" -t 8 -c:a libvorbis -f ogg - | "$tool" -q - "$work/ogg.wav" 2>"$work/q.err"
[ ! -s "$work/q.err" ] && [ "$(soxi -s "$work/ogg.wav")" -gt 0 ]
check "Ogg on stdin (ffmpeg -f ogg -)" $? "$(soxi -s "$work/ogg.wav" 2>/dev/null) frames $(head -c 200 "$work/q.err")"

"$tool" -q -T flac "$src" - > "$work/redirected.flac"
sox "$work/redirected.flac" -t s16 "$work/rd.s16"
same "$work/rd.s16"
check "-T flac to a redirected stdout" $? "$(file -b "$work/redirected.flac" | cut -c1-40)"

# The README's pipeline, again and again on short audio: a first read of the pipe that
# returned the WAV header alone used to make sox seek back and fail now and then.
sox "$src" -t wav "$work/short.wav" trim 0 0.5
sox "$work/short.wav" "$work/short.flac"
"$tool" -q "$work/short.wav" "$work/short-ref.wav"
sox "$work/short-ref.wav" -t s16 "$work/short-ref.s16"
loop_fail=0
for i in $(seq 50); do
    for source in short.flac short.wav; do
        sox "$work/$source" -t wav - 2>/dev/null | "$tool" -q - - 2>/dev/null |
            sox -V2 - "$work/loop.flac" 2>"$work/loop.err" &&
            [ ! -s "$work/loop.err" ] && sox "$work/loop.flac" -t s16 - | cmp -s - "$work/short-ref.s16" ||
            loop_fail=$((loop_fail + 1))
    done
done
[ "$loop_fail" -eq 0 ]
check "sox | quelvane - - | sox, 100 runs" $? "$loop_fail failed, sox said: '$(head -c 200 "$work/loop.err")'"

# Every container the tool streams, read back from the pipe by sox and ffmpeg.
for type in flac ogg raw; do
    sox_in="-t $type"; ff_in="-f $type"
    [ "$type" = raw ] && sox_in="-t s16 -r 48000 -c 2" && ff_in="-f s16le -ar 48000 -ac 2"
    # shellcheck disable=SC2086
    "$tool" -q -T "$type" "$src" - | sox -V2 $sox_in - -t s16 "$work/st.s16" 2>"$work/st.err"
    [ ! -s "$work/st.err" ] && { [ "$type" = ogg ] || same "$work/st.s16"; }
    check "quelvane -T $type - | sox" $? "$(head -c 200 "$work/st.err")"
    # shellcheck disable=SC2086
    "$tool" -q -T "$type" "$src" - | ffmpeg -nostdin -hide_banner -loglevel warning $ff_in -i - \
        -f s16le "$work/sf.s16" 2>"$work/sf.err"
    ! grep -viq "guessed channel layout" "$work/sf.err" && { [ "$type" = ogg ] || cmp -s "$work/sf.s16" "$work/ref.s16"; }
    check "quelvane -T $type - | ffmpeg" $? "$(head -c 200 "$work/sf.err")"
    rm -f "$work/sf.s16"
done

# ---- an output longer than 4 GiB
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -gt 12000000 ]; then
    /usr/bin/python3 - "$work/big.rf64" <<'PY'
import struct, sys
data = 0x110000000  # 4.25 GiB: 1,140,850,688 stereo 16-bit frames of silence
fmt = struct.pack('<HHIIHH', 1, 2, 48000, 48000 * 4, 4, 16)
head = (b'RF64' + struct.pack('<I', 0xFFFFFFFF) + b'WAVE' + b'ds64' + struct.pack('<IQQQI', 28, data + 72, data, data // 4, 0)
        + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', 0xFFFFFFFF))
with open(sys.argv[1], 'wb') as f:
    f.write(head)
    f.truncate(len(head) + data)
PY
    "$tool" -q "$work/big.rf64" "$work/big-out.wav" 2>"$work/q.err"
    got=$(soxi -s "$work/big-out.wav" 2>/dev/null)
    kind=$(head -c 4 "$work/big-out.wav")
    rm -f "$work/big-out.wav" "$work/big.rf64"
    [ "$got" = 1140850688 ] && [ "$kind" = RF64 ]
    check "4.25 GiB to .wav" $? "$kind, $got of 1140850688 frames $(head -c 200 "$work/q.err")"
else
    echo "skip  4.25 GiB to .wav  (only $((free_kb / 1000000)) GB free)"
fi

echo "interop: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
