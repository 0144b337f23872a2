#!/usr/bin/env bash
# The LV2 bundle in the hosts people use: the Turtle through lv2_validate, the listing
# through lv2info, real recordings (speech from alsa-utils, music from the freedesktop
# sound theme) through lv2file, lv2apply, GStreamer and a PipeWire filter chain, each
# output checked against the host layer on the same float samples, shifted by the
# latency (qv_lv2_check); then the user install into a scratch home and a prefix.
# Usage: plugins/lv2/tests/hosts.sh BUILD_DIR   (e.g. build/host; packages: scripts/deps lv2)
set -euo pipefail
build=$(cd "${1:?usage: hosts.sh BUILD_DIR}" && pwd)
repo=$(cd "$(dirname "$0")/../../.." && pwd)
check=$build/plugins/lv2/tests/qv_lv2_check
bundle=$build/lv2/quelvane.lv2
stereo=urn:zandrel:quelvane:stereo
mono=urn:zandrel:quelvane:mono
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LV2_PATH=$build/lv2:/usr/lib/lv2
export GST_REGISTRY=$work/gst-registry.bin
fail() { echo "lv2 hosts: $*" >&2; exit 1; }

echo "-- lv2_validate"
lv2_validate "$bundle/manifest.ttl" "$bundle/quelvane.ttl" "$bundle/presets.ttl" >"$work/validate.txt" 2>&1 ||
    { cat "$work/validate.txt"; fail "lv2_validate refused the bundle"; }
grep -q "Found 0 errors" "$work/validate.txt" || { cat "$work/validate.txt"; fail "lv2_validate found errors"; }
if grep -iv "^Skipping\|Found 0 errors" "$work/validate.txt" | grep -qi "warn\|error"; then
    cat "$work/validate.txt"
    fail "lv2_validate warned"
fi
tail -n 1 "$work/validate.txt"

echo "-- lv2info"
# Listings go to files first: grep -q stops reading early, which pipefail would report.
lv2ls >"$work/ls.txt"
grep -qx "$stereo" "$work/ls.txt" || fail "lv2ls does not list $stereo"
grep -qx "$mono" "$work/ls.txt" || fail "lv2ls does not list $mono"
lv2info "$stereo" >"$work/info.txt" 2>/dev/null
for want in "Has latency:       yes, reported by port 10" "hardRTCapable" \
    "Symbol:      gain" "-9 = \"Turn down toward -9 dBFS\"" "9 = \"Boost +9 dB\"" "0 = \"Boost +1 dB (same as 1)\"" \
    "Symbol:      low_cut" "250 = \"250 Hz\"" "500 = \"500 Hz\"" "lv2core#enumeration" \
    "Symbol:      clarity" "Symbol:      limiter" "Symbol:      ceiling" \
    "Designation: http://lv2plug.in/ns/lv2core#enabled" "lv2core#reportsLatency" \
    "Symbol:      peak_gain" "Symbol:      rms_gain" "Symbol:      limiter_gr"; do
    grep -qF -- "$want" "$work/info.txt" || { cat "$work/info.txt"; fail "lv2info lacks: $want"; }
done
lv2info "$mono" >"$work/info-mono.txt" 2>/dev/null
grep -qF "Has latency:       yes, reported by port 8" "$work/info-mono.txt" || fail "mono plugin's latency port"
for want in "Presets:" "Speech on a small loudspeaker" "Podcast voice" "Loud music" "Gentle"; do
    grep -qF -- "$want" "$work/info.txt" || { cat "$work/info.txt"; fail "lv2info lacks the preset: $want"; }
    grep -qF -- "$want" "$work/info-mono.txt" || fail "lv2info lacks the mono plugin's preset: $want"
done
minor=$(sed -n 's/.*lv2:minorVersion \([0-9]*\) ;.*/\1/p' "$bundle/quelvane.ttl" | sort -u)
[ -n "$minor" ] && [ $((minor % 2)) -eq 0 ] ||
    fail "lv2:minorVersion '$minor' is odd or missing (odd marks a development version)"
echo "lv2info lists both plugins with their ports, ranges, scale points and presets"

echo "-- real recordings"
speech=/usr/share/sounds/alsa/Front_Center.wav
music=/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga
[ -f "$speech" ] && [ -f "$music" ] || fail "recordings missing (scripts/deps lv2 installs alsa-utils and sound-theme-freedesktop)"
"$check" to-wav "$speech" "$work/speech.wav"
"$check" to-wav "$music" "$work/music.wav"
# The music at 44100 Hz too, resampled by GStreamer, for a second engine rate.
gst-launch-1.0 -q filesrc location="$work/music.wav" ! wavparse ! audioconvert ! audioresample ! \
    audio/x-raw,rate=44100 ! audioconvert ! audio/x-raw,format=S16LE ! wavenc ! \
    filesink location="$work/music44.wav"

echo "-- lv2file"
lv2file -i "$work/music.wav" -o "$work/lv2file-music.wav" -b 100 "$stereo" >/dev/null
"$check" compare "$work/music.wav" "$work/lv2file-music.wav"
lv2file -i "$work/music44.wav" -o "$work/lv2file-music44.wav" -b 1 \
    -p gain:-3 -p low_cut:400 -p clarity:4 "$stereo" >/dev/null
"$check" compare "$work/music44.wav" "$work/lv2file-music44.wav" --gain -3 --low-cut 400 --clarity 4
lv2file -i "$work/speech.wav" -o "$work/lv2file-speech.wav" -b 4096 -p gain:9 -p clarity:2 "$mono" >/dev/null
"$check" compare "$work/speech.wav" "$work/lv2file-speech.wav" --gain 9 --clarity 2
lv2file -i "$work/music.wav" -o "$work/lv2file-limited.wav" -b 333 -p gain:9 -p limiter:1 -p ceiling:-3 \
    "$stereo" >/dev/null
"$check" compare "$work/music.wav" "$work/lv2file-limited.wav" --gain 9 --limiter -3
lv2file -i "$work/speech.wav" -o "$work/lv2file-bypass.wav" -p enabled:0 "$mono" >/dev/null
"$check" compare "$work/speech.wav" "$work/lv2file-bypass.wav" --bypass

echo "-- lv2apply"
lv2apply -i "$work/music.wav" -o "$work/lv2apply-music.wav" -c gain 2 -c low_cut 300 "$stereo"
"$check" compare "$work/music.wav" "$work/lv2apply-music.wav" --gain 2 --low-cut 300
lv2apply -i "$work/speech.wav" -o "$work/lv2apply-speech.wav" -c low_cut 349 "$mono"
"$check" compare "$work/speech.wav" "$work/lv2apply-speech.wav" --low-cut 300

echo "-- gst-launch-1.0"
gst-inspect-1.0 urn-zandrel-quelvane-stereo >"$work/gst-inspect.txt" 2>&1 || fail "GStreamer does not wrap the stereo plugin"
gst-inspect-1.0 urn-zandrel-quelvane-mono >/dev/null 2>&1 || fail "GStreamer does not wrap the mono plugin"
# Float output, so the plugin's samples reach the file unconverted.
gst-launch-1.0 -q filesrc location="$work/music.wav" ! wavparse ! audioconvert ! \
    urn-zandrel-quelvane-stereo gain=8 clarity=3 ! audio/x-raw,format=F32LE ! wavenc ! \
    filesink location="$work/gst-music.wav"
"$check" compare "$work/music.wav" "$work/gst-music.wav" --gain 8 --clarity 3
gst-launch-1.0 -q filesrc location="$work/speech.wav" ! wavparse ! audioconvert ! \
    urn-zandrel-quelvane-mono low-cut=450 ! audio/x-raw,format=F32LE ! wavenc ! \
    filesink location="$work/gst-speech.wav"
"$check" compare "$work/speech.wav" "$work/gst-speech.wav" --low-cut 450
gst-launch-1.0 -q filesrc location="$work/music44.wav" ! wavparse ! audioconvert ! \
    urn-zandrel-quelvane-stereo gain=9 limiter=true ceiling=-1.5 ! audio/x-raw,format=F32LE ! wavenc ! \
    filesink location="$work/gst-limited.wav"
"$check" compare "$work/music44.wav" "$work/gst-limited.wav" --gain 9 --limiter -1.5
# 16-bit output as a user would write it.
gst-launch-1.0 -q filesrc location="$work/music44.wav" ! wavparse ! audioconvert ! \
    urn-zandrel-quelvane-stereo ! audioconvert dithering=none ! audio/x-raw,format=S16LE ! wavenc ! \
    filesink location="$work/gst-music44.wav"
[ -s "$work/gst-music44.wav" ] || fail "GStreamer wrote no 16-bit file"

echo "-- bytes against the tool"
# What a user compares: the tool's 16-bit output file against a host's 16-bit output of
# the plugin, for the same input and settings. GStreamer with 16-bit caps and ffmpeg's lv2
# filter hand back the engine's values; lv2file and lv2apply write through libsndfile's
# float conversion, which scales by 32767, so from about half scale up their samples come
# back one step nearer zero. Both halves of that statement are checked here.
tool=$build/tools/quelvane/quelvane
"$tool" -q -y "$work/music44.wav" "$work/tool-music44.wav"
"$check" tool-bytes "$work/tool-music44.wav" "$work/gst-music44.wav" --exact
"$tool" -q -y -g 8 -c 3 "$work/music.wav" "$work/tool-music.wav"
ffmpeg -v error -nostdin -y -i "$work/music.wav" \
    -af 'lv2=p=urn\\:zandrel\\:quelvane\\:stereo:c=gain=8|clarity=3' -c:a pcm_s16le "$work/ffmpeg-music.wav"
"$check" tool-bytes "$work/tool-music.wav" "$work/ffmpeg-music.wav" --exact
lv2file -i "$work/music.wav" -o "$work/lv2file-bytes.wav" -p gain:8 -p clarity:3 "$stereo" >/dev/null
"$check" tool-bytes "$work/tool-music.wav" "$work/lv2file-bytes.wav" --one-step
lv2apply -i "$work/music.wav" -o "$work/lv2apply-bytes.wav" -c gain 8 -c clarity 3 "$stereo"
"$check" tool-bytes "$work/tool-music.wav" "$work/lv2apply-bytes.wav" --one-step
"$tool" -q -y -g 9 -c 2 "$work/speech.wav" "$work/tool-speech.wav"
ffmpeg -v error -nostdin -y -i "$work/speech.wav" \
    -af 'lv2=p=urn\\:zandrel\\:quelvane\\:mono:c=gain=9|clarity=2' -c:a pcm_s16le "$work/ffmpeg-speech.wav"
"$check" tool-bytes "$work/tool-speech.wav" "$work/ffmpeg-speech.wav" --exact

echo "-- unsupported rate"
# GStreamer files plugin log lines at its INFO level and itself only reports
# "not-negotiated": the rates must reach the terminal from the plugin.
if gst-launch-1.0 -q audiotestsrc num-buffers=4 ! audio/x-raw,rate=96000,channels=2,format=F32LE ! \
    urn-zandrel-quelvane-stereo ! fakesink >"$work/gst-96k.txt" 2>&1; then
    fail "GStreamer ran the plugin at 96000 Hz"
fi
grep -qF "sample rate 96000 Hz is not supported; supported rates are 8000, 11025" "$work/gst-96k.txt" ||
    { cat "$work/gst-96k.txt"; fail "GStreamer at 96000 Hz does not say which rates work"; }
if ffmpeg -v error -nostdin -f lavfi -i sine=f=440:r=96000:d=0.1 \
    -af 'lv2=p=urn\\:zandrel\\:quelvane\\:mono' -f null - >"$work/ff-96k.txt" 2>&1; then
    fail "ffmpeg ran the plugin at 96000 Hz"
fi
grep -qF "supported rates are 8000, 11025" "$work/ff-96k.txt" ||
    { cat "$work/ff-96k.txt"; fail "ffmpeg at 96000 Hz does not say which rates work"; }
echo "GStreamer and ffmpeg at 96000 Hz name the supported rates"

echo "-- jalv presets"
bash "$(dirname "$0")/jalv.sh" "$work"

echo "-- PipeWire filter chain"
bash "$(dirname "$0")/pipewire.sh" "$build" "$work/music.wav"

echo "-- user install"
HOME=$work/home "$repo/plugins/lv2/install" --build "$build" >/dev/null
[ -f "$work/home/.lv2/quelvane.lv2/quelvane.so" ] || fail "install did not fill ~/.lv2"
"$repo/plugins/lv2/install" --build "$build" --prefix "$work/prefix" >/dev/null
[ -f "$work/prefix/lib/lv2/quelvane.lv2/manifest.ttl" ] || fail "install did not fill PREFIX/lib/lv2"
LV2_PATH=$work/home/.lv2 lv2ls >"$work/ls-home.txt"
grep -qx "$stereo" "$work/ls-home.txt" || fail "the installed bundle is not found in ~/.lv2"
LV2_PATH=$work/prefix/lib/lv2 lv2file -i "$work/speech.wav" -o "$work/installed.wav" "$mono" >/dev/null
"$check" compare "$work/speech.wav" "$work/installed.wav"
cmake --install "$build" --component lv2 --prefix "$work/cmake-prefix" >/dev/null
for f in manifest.ttl quelvane.ttl presets.ttl quelvane.so; do
    cmp -s "$bundle/$f" "$work/cmake-prefix/lib/lv2/quelvane.lv2/$f" || fail "cmake --install --component lv2 lacks $f"
done
echo "installed to ~/.lv2, to PREFIX/lib/lv2 and by cmake --install; the installed bundle runs"
echo "lv2 hosts: ok"
