# Sourced by every suite of scripts/test.d/ (and by scripts/test) as its first line: strict
# mode, the repository root as working directory, the one ZQ_JOBS default, the check that a
# tree has a target, and the helpers that run the cross-build scenario and compare its
# per-scene hashes between builds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
# Parallel build and test jobs: every core unless the caller says otherwise.
export ZQ_JOBS="${ZQ_JOBS:-$(nproc)}"

# need_target SUITE PRESET TARGET: ends the suite as passed, with a note, when the
# configured tree build/PRESET has no TARGET (CMake leaves the tool out when its sources or
# libraries are missing).
need_target() {
  local suite=$1 preset=$2 target=$3
  ninja -C "build/$preset" -t targets all 2>/dev/null | grep -q "^$target:" && return 0
  echo "$suite: skipped, this tree has no $target target (tool not present or its libraries missing)"
  exit 0
}

# scenario_run DIR NAME COMMAND...: runs the scenario program COMMAND (with an emulator in
# front for a cross build) and keeps its output in DIR/NAME.txt.
scenario_run() {
  local dir=$1 name=$2
  shift 2
  mkdir -p "$dir"
  "$@" >"$dir/$name.txt"
}

# scenario_same DIR REF NAME...: compares DIR/NAME.txt with DIR/REF.txt line for line,
# for each NAME; prints one line per NAME and the first differing scenes of a mismatch.
# Fails when any differs.
scenario_same() {
  local dir=$1 ref=$2 name status=0
  shift 2
  for name in "$@"; do
    if cmp -s "$dir/$ref.txt" "$dir/$name.txt"; then
      echo "scenario $name: identical to $ref: $(tail -n 1 "$dir/$name.txt")"
    else
      echo "scenario $name: DIFFERS from $ref (first differing scenes):"
      diff "$dir/$ref.txt" "$dir/$name.txt" | head -n 8 || true
      status=1
    fi
  done
  return $status
}
