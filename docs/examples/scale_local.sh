#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The scaling rule, shown on one machine: a catalogue processed three ways gives the same
# bytes for every file, because each file gets its own engine, initialised for that file.
#   1. one batch:              quelvane -o single/ in/*
#   2. GNU parallel:           one quelvane per file, over "ssh" to the local machine
#                              (-S 2/: is two job slots on this host; name other hosts
#                              there to spread the same command over them)
#   3. an indexed Job's shards: quelvane-shard INDEX 3 in/ shards/ for INDEX 0, 1, 2,
#                              run at once, as three pods of a Kubernetes Job would
#   4. with QUELVANE_PYTHON (a python3 that imports quelvane): a Dask cluster started
#                              the way a real one is (dask scheduler, and dask worker
#                              with two single-threaded worker processes), on 127.0.0.1,
#                              and quelvane.dask.process_files through it
# Then every output of 2, 3 and 4 is compared with 1, byte for byte.
#
# Usage: docs/examples/scale_local.sh [INPUT...]
#   Without inputs, six files are generated with quelvane_sample at six engine rates,
#   and a 24-bit FLAC from one of them when sox is installed.
#   QUELVANE and QUELVANE_SAMPLE name the programs (default: this clone's host build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
quelvane=$(realpath "${QUELVANE:-$root/build/host/tools/quelvane/quelvane}")
sample=${QUELVANE_SAMPLE:-$root/build/host/tools/quelvane/quelvane_sample}
command -v parallel >/dev/null || { echo "scale_local: needs GNU parallel (apt-get install parallel)" >&2; exit 1; }
[ -x "$quelvane" ] || { echo "scale_local: $quelvane is not built (cmake --preset host && cmake --build --preset host)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quelvane-scale-XXXXXX")
cluster=()
cleanup() {
  [ ${#cluster[@]} -eq 0 ] || { kill "${cluster[@]}" 2>/dev/null || true; wait "${cluster[@]}" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/in" "$work/single" "$work/parallel" "$work/shards"
ways=(parallel shards)
if [ $# -gt 0 ]; then
  for f in "$@"; do ln -s "$(realpath "$f")" "$work/in/$(basename "$f")"; done
else
  # A name with a space, to show the file names survive every hop.
  for rate in 48000 44100 32000 24000 16000 8000; do
    "$sample" "$work/in/take ${rate}.wav" "$rate" >/dev/null
  done
  # And a 24-bit FLAC, which is dithered on the way in: the dither starts from the same
  # seed for every file, so it too is the same wherever it runs.
  if command -v sox >/dev/null; then
    sox "$work/in/take 44100.wav" -b 24 "$work/in/deep.flac" gain -3
  fi
fi
settings=(-g 6 -l 250 -c 2)

# 1. The reference: one batch on this machine.
"$quelvane" -q "${settings[@]}" -o "$work/single" -- "$work"/in/*

# 2. GNU parallel, one job per file. --sshlogin 2/: means "two jobs at a time on the local
#    machine, no ssh"; with 8/node1,8/node2 the same line runs on other machines that
#    mount the catalogue at the same path. Parallel quotes {} for the remote shell.
find "$work/in" -mindepth 1 -maxdepth 1 -print0 | LC_ALL=C sort -z |
  parallel -0 --halt now,fail=1 --sshlogin 2/: \
    "$quelvane" -q "${settings[@]}" {} "$work/parallel/"{/}

# 3. Three shards at once, as an indexed Job's pods.
pids=()
for index in 0 1 2; do
  QUELVANE=$quelvane "$here/quelvane-shard" "$index" 3 "$work/in" "$work/shards" \
    -q "${settings[@]}" >/dev/null &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

# 4. A Dask cluster of separate processes, as on several machines (there: the scheduler
#    on one, `dask worker tcp://HOST:8786 --nworkers N --nthreads 1` on each other).
if [ -n "${QUELVANE_PYTHON:-}" ]; then
  py=$QUELVANE_PYTHON
  port=$("$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$py" -m dask scheduler --host 127.0.0.1 --port "$port" --no-dashboard \
    >"$work/scheduler.log" 2>&1 &
  cluster+=($!)
  "$py" -m dask worker "tcp://127.0.0.1:$port" --host 127.0.0.1 \
    --nworkers 2 --nthreads 1 --no-dashboard >"$work/worker.log" 2>&1 &
  cluster+=($!)
  if ! "$py" - "tcp://127.0.0.1:$port" "$work/in" "$work/dask" <<'EOF'
import glob, os, sys
from distributed import Client
import quelvane.dask as qd

address, indir, outdir = sys.argv[1:]
with Client(address, timeout=60) as client:
    client.wait_for_workers(2, timeout=60)
    rows = qd.process_files(sorted(glob.glob(os.path.join(indir, "*"))), outdir,
                            client=client, gain=6, low_cut_hz=250, clarity=2)
failed = [r for r in rows if r["error"]]
for r in failed:
    print("scale_local: dask:", r["error"], file=sys.stderr)
sys.exit(1 if failed else 0)
EOF
  then
    tail -n 20 "$work/scheduler.log" "$work/worker.log" >&2
    exit 1
  fi
  ways+=(dask)
fi

status=0
count=0
for f in "$work"/single/*; do
  name=$(basename "$f")
  for way in "${ways[@]}"; do
    if ! cmp -s "$f" "$work/$way/$name"; then
      echo "scale_local: $way/$name differs from the single run's" >&2
      status=1
    fi
  done
  count=$((count + 1))
done
for way in "${ways[@]}"; do
  n=$(find "$work/$way" -type f -printf x | wc -c)
  [ "$n" -eq "$count" ] || { echo "scale_local: $way wrote $n files, the single run $count" >&2; status=1; }
done
[ "$count" -gt 0 ] || { echo "scale_local: no outputs" >&2; status=1; }
[ $status -eq 0 ] && echo "scale_local: $count files; ${ways[*]}: the single run's bytes"
exit $status
