#!/usr/bin/env bash
# The bundle in a live PipeWire graph: a private D-Bus session, a PipeWire daemon with
# no hardware (a dummy driver) that loads plugins/lv2/pipewire/quelvane.conf exactly as a
# user installs it, WirePlumber to link the nodes, pw-play into the filter's sink and
# pw-record from its output. The graph runs the plugin on silence before the file
# arrives, so the recording is checked against the host layer fed with some count of
# silent frames first (qv_lv2_check lead), exactly.
# Usage: plugins/lv2/tests/pipewire.sh BUILD_DIR MUSIC.wav   (packages: scripts/deps lv2)
set -euo pipefail
build=$(cd "${1:?usage: pipewire.sh BUILD_DIR MUSIC.wav}" && pwd)
music=${2:?usage: pipewire.sh BUILD_DIR MUSIC.wav}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
stop() {
    # Only the processes started here, by their ids, newest first.
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[$i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap stop EXIT
fail() { echo "pipewire: $*" >&2; for f in "$work"/*.log; do echo "== $f"; tail -n 20 "$f"; done >&2; exit 1; }

mkdir -p "$work/run" "$work/config/pipewire/qvtest.conf.d" "$work/state"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run PIPEWIRE_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config \
    XDG_STATE_HOME=$work/state LV2_PATH=$build/lv2
cp "$here/../pipewire/quelvane.conf" "$work/config/pipewire/qvtest.conf.d/"
# A daemon for a machine without sound hardware: the protocol, the node factories and a
# dummy driver that clocks the graph at 48 kHz in quanta of 1024 frames.
cat >"$work/config/pipewire/qvtest.conf" <<'CONF'
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    default.clock.quantum = 1024
    default.clock.min-quantum = 1024
    default.clock.max-quantum = 1024
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }
    }
]
CONF

dbus-daemon --session --nofork --address="unix:path=$work/run/bus" >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/run/bus
for _ in $(seq 50); do [ -S "$work/run/bus" ] && break; sleep 0.1; done
pipewire -c qvtest.conf >"$work/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/run/pipewire-0" ] && break; sleep 0.1; done
[ -S "$work/run/pipewire-0" ] || fail "the daemon did not start"
wireplumber >"$work/wireplumber.log" 2>&1 &
pids+=($!)
# The filter's sink is configured (ports exist) once WirePlumber has seen it.
for _ in $(seq 100); do pw-link -i 2>/dev/null | grep "effect_input.quelvane:playback_FL" >/dev/null && break; sleep 0.1; done
pw-link -i | grep "effect_input.quelvane:playback_FL" >/dev/null || fail "the filter chain did not come up"

pw-record -P '{ node.name = qv-record }' --target effect_output.quelvane --rate 48000 --channels 2 \
    --format f32 "$work/recording.wav" >"$work/record.log" 2>&1 &
rec=$!
pids+=($rec)
for _ in $(seq 100); do pw-link -l 2>/dev/null | grep "qv-record:input_FR" >/dev/null && break; sleep 0.1; done
pw-link -l | grep -- "-> qv-record:input_FR" >/dev/null || fail "the recorder was not linked to the filter"
pw-play --target effect_input.quelvane "$music" >"$work/play.log" 2>&1 || fail "pw-play failed"
sleep 0.5
kill -INT "$rec"
wait "$rec" 2>/dev/null || true
"$build/plugins/lv2/tests/qv_lv2_check" lead "$music" "$work/recording.wav" || fail "the recording is not the plugin's output"
echo "pipewire: ok"
