# The tool beside ffmpeg and sox on real music: loudness figures, pipes both ways.
set -euo pipefail
scripts/deps build audio interop
cmake --preset host >/dev/null
if ! ninja -C build/host -t targets all 2>/dev/null | grep -q '^quelvane:'; then
  echo "interop: skipped, this tree has no quelvane target (tool not present or its libraries missing)"
  exit 0
fi
cmake --build --preset host -j "$ZQ_JOBS" --target quelvane >/dev/null
tests/interop/run.sh build/host/tools/quelvane/quelvane
