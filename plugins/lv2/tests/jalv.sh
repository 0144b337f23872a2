#!/usr/bin/env bash
# The bundle's presets in jalv, on a private JACK server with the dummy driver (no sound
# card, no real-time scheduling): jalv must list every preset for both plugins, and
# applying one must set the controls it names.
# Usage: plugins/lv2/tests/jalv.sh WORK_DIR   (LV2_PATH already names the bundle's folder)
set -euo pipefail
work=${1:?usage: jalv.sh WORK_DIR}
fail() { echo "jalv: $*" >&2; exit 1; }
export JACK_DEFAULT_SERVER=quelvane-test-$$ JACK_NO_AUDIO_RESERVATION=1
jackd -r -d dummy -r 48000 -p 256 >"$work/jackd.txt" 2>&1 &
jackd_pid=$!
trap 'kill "$jackd_pid" 2>/dev/null || true; wait "$jackd_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    jack_lsp >/dev/null 2>&1 && break
    kill -0 "$jackd_pid" 2>/dev/null || { cat "$work/jackd.txt"; fail "jackd did not start"; }
    sleep 0.1
done
jack_lsp >/dev/null 2>&1 || { cat "$work/jackd.txt"; fail "jackd did not answer"; }

# jalv reads its console commands from standard input and exits at its end: keep the pipe
# open for a moment so the commands run while the plugin is live.
run_jalv() {
    local uri=$1 out=$2
    shift 2
    { printf '%s\n' "$@"; sleep 1; } | timeout 20 jalv -n "qv-jalv-$$" "$uri" >"$out" 2>&1 || true
}
for plugin in stereo mono; do
    uri=urn:zandrel:quelvane:$plugin
    run_jalv "$uri" "$work/jalv-$plugin.txt" presets \
        "preset urn:zandrel:quelvane:preset:speech-small-speaker" controls
    for name in speech-small-speaker podcast-voice loud-music gentle; do
        grep -qF "urn:zandrel:quelvane:preset:$name (" "$work/jalv-$plugin.txt" ||
            { cat "$work/jalv-$plugin.txt"; fail "jalv does not list the preset $name for $uri"; }
    done
    # The controls as printed after the preset: the last value jalv shows for each.
    for want in "gain = 9.0" "low_cut = 400.0" "clarity = 4.0" "limiter = 1.0"; do
        [ "$(grep -F "${want%% =*} = " "$work/jalv-$plugin.txt" | tail -n 1 | sed 's/^> //')" \
            = "${want}00000" ] ||
            { cat "$work/jalv-$plugin.txt"; fail "after the preset, jalv does not show $want for $uri"; }
    done
done
echo "jalv lists the four presets on both plugins and applies them"
