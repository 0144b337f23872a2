#!/usr/bin/env bash
# The quelvane tool beside other audio programs, on real music (Debian's
# extremetuxracer-data, decoded once with ffmpeg to 16-bit WAV so that every program
# measures the same samples):
# - loudness: integrated loudness and loudness range of clips with long pauses against
#   ffmpeg's ebur128 filter, within 0.1 LU and 0.5 LU;
# - pipes: sox and ffmpeg feeding the tool WAV and FLAC and Ogg on stdin, and reading its
#   stdout, without a warning and with every sample the same as file to file;
# - lossy outputs (MP3, Opus), read back by ffmpeg: codec, rate, bit rate, length and
#   loudness of the tool's 16-bit output;
# - clipping: the report's saturated samples against sox's peak count, --fail-on-clip;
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

# ---- lossy outputs, read back by ffmpeg: the codec, rate and bit rate asked for, the
# length within the encoder's padding, and the loudness of the tool's 16-bit output
probe() { ffprobe -v error -show_entries "$2" -of default=nw=1:nk=1 "$1" | head -n 1; }
lufs() {
    ffmpeg -nostdin -hide_banner -nostats -i "$1" -af ebur128 -f null - 2>&1 |
        awk '/^ +I:/ { i = $2 } END { print i }'
}
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !((d < 0 ? -d : d) <= t) }'; }
lossy() {  # NAME OUT WANT_CODEC WANT_RATE WANT_KBPS(0: any) REF_LUFS REF_SECONDS
    local codec rate kbps got_lufs secs tol ok=0
    codec=$(probe "$2" stream=codec_name) rate=$(probe "$2" stream=sample_rate)
    kbps=$(awk -v b="$(probe "$2" format=bit_rate)" 'BEGIN { printf "%.0f", b / 1000 }')
    secs=$(probe "$2" format=duration) got_lufs=$(lufs "$2")
    [ "$codec" = "$3" ] && [ "$rate" = "$4" ] || ok=1
    # MP3 at a constant rate within 3 %; Opus varies its rate with the music, within 15 %.
    tol=$(awk -v k="$5" -v c="$3" 'BEGIN { print k * (c == "opus" ? 0.15 : 0.03) }')
    [ "$5" = 0 ] || near "$kbps" "$5" "$tol" || ok=1
    awk -v a="$secs" -v b="$7" 'BEGIN { exit !(a >= b - 0.001 && a <= b + 0.1) }' || ok=1
    near "$got_lufs" "$6" 0.5 || ok=1
    check "$1" $ok "$codec $rate Hz $kbps kbps ${secs} s (16-bit output ${7} s), $got_lufs LUFS (16-bit output $6)"
}
# Bit rates and loudness on 20 s of music without a pause, where an encoder's average
# rate is the one asked for; the silence on the clip with the pause.
ff -i "$music/race1-jt.ogg" -t 20 -af "$(as16)" -c:a pcm_s16le "$work/music.wav"
"$tool" -q "$work/music.wav" "$work/ref-music.wav"
ref_lufs=$(lufs "$work/ref-music.wav") ref_s=$(probe "$work/ref-music.wav" format=duration)
"$tool" -q "$work/music.wav" "$work/out.mp3"
lossy "mp3 default" "$work/out.mp3" mp3 48000 0 "$ref_lufs" "$ref_s"
"$tool" -q --bitrate 128k "$work/music.wav" "$work/out128.mp3"
lossy "mp3 --bitrate 128k" "$work/out128.mp3" mp3 48000 128 "$ref_lufs" "$ref_s"
"$tool" -q -T mp3 --bitrate 160 "$work/music.wav" - | ff -f mp3 -i - -c:a pcm_s16le "$work/pipe-mp3.wav"
lossy "mp3 through a pipe into ffmpeg" "$work/pipe-mp3.wav" pcm_s16le 48000 0 "$ref_lufs" "$ref_s"
"$tool" -q -T opus "$work/music.wav" - >"$work/pipe.opus"
lossy "opus to a pipe" "$work/pipe.opus" opus 48000 0 "$ref_lufs" "$ref_s"
ff -i "$work/music.wav" -ar 44100 -c:a pcm_s16le "$work/music44.wav"
"$tool" -q "$work/music44.wav" "$work/ref44.wav"
"$tool" -q --bitrate 96 "$work/music44.wav" "$work/out44.opus"
lossy "opus from 44.1 kHz, at 48 kHz" "$work/out44.opus" opus 48000 96 "$(lufs "$work/ref44.wav")" \
    "$(probe "$work/ref44.wav" format=duration)"
ff -i "$work/music.wav" -ac 1 -ar 16000 -c:a pcm_s16le "$work/music16k-mono.wav"
"$tool" -q "$work/music16k-mono.wav" "$work/ref16k.wav"
"$tool" -q --bitrate 32 "$work/music16k-mono.wav" "$work/out16k.mp3"
lossy "mp3 mono 16 kHz --bitrate 32" "$work/out16k.mp3" mp3 16000 32 "$(lufs "$work/ref16k.wav")" \
    "$(probe "$work/ref16k.wav" format=duration)"
# The clip's 30 s pause is digital silence: it must decode as silence, not as the noise an
# encoder fed the wrong samples makes.
for ext in mp3 opus; do
    "$tool" -q "$src" "$work/pause.$ext"
    pause_db=$(ffmpeg -nostdin -hide_banner -ss 12 -t 26 -i "$work/pause.$ext" -af volumedetect \
        -f null - 2>&1 | awk '/mean_volume:/ { print $(NF - 1) }')
    awk -v d="$pause_db" 'BEGIN { exit !(d + 0 < -80) }'
    check "$ext keeps the pause silent" $? "mean level of the 30 s pause ${pause_db} dBFS (below -80)"
done
"$tool" -q --bitrate 128 "$src" "$work/nope.flac" 2>"$work/bitrate.err"
[ $? -ne 0 ] && grep -q -- "--bitrate is for MP3 and Opus" "$work/bitrate.err"
check "--bitrate on FLAC refused" $? "$(cat "$work/bitrate.err")"

# ---- clipping as sox sees it: music peaking at -0.15 dBFS, as 24-bit WAV, at the
# defaults flat-tops where the engine saturates (+32763/-32764); the report counts those
# samples, as many as the sum of sox's per-channel "Pk count", and --fail-on-clip exits 3. At -9 the
# output stays clear of them, and --fail-on-clip exits 0.
sox "$music/freezingpoint.ogg" -b 24 "$work/fp24.wav" trim 0 40
"$tool" -q -y --fail-on-clip --report "$work/clip.json" "$work/fp24.wav" "$work/clip.wav"
code=$?
read -r pk_min pk_max pk_count < <(sox "$work/clip.wav" -n stats 2>&1 |
    awk '/^Min level/ { mn = $3 } /^Max level/ { mx = $3 } /^Pk count/ { n = $4 + $5 }
         END { print mn * 32768, mx * 32768, n }')
sat=$(awk -F'[:,]' '/"saturated_samples"/ { v = $2 } END { print v + 0 }' "$work/clip.json")
runs=$(awk -F'[:,]' '/"flat_runs"/ { v = $2 } END { print v + 0 }' "$work/clip.json")
[ "$code" = 3 ] && [ "$pk_max" = 32763 ] && [ "$pk_min" = -32764 ] && [ "$sat" = "$pk_count" ] &&
    [ "$runs" -gt 0 ]
check "clipping counted at the defaults" $? \
    "exit $code, sox: min $pk_min max $pk_max Pk count $pk_count; report: $sat saturated, $runs flat runs"
"$tool" -q -y -g -9 --fail-on-clip --report "$work/clip9.json" "$work/fp24.wav" "$work/clip9.wav"
code=$?
sat=$(awk -F'[:,]' '/"saturated_samples"/ { v = $2 } END { print v + 0 }' "$work/clip9.json")
[ "$code" = 0 ] && [ "$sat" = 0 ]
check "no clipping at -9" $? "exit $code, $sat saturated"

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
