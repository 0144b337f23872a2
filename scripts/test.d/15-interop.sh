# The tool beside ffmpeg and sox on real music: loudness figures, pipes both ways.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio interop
cmake --preset host >/dev/null
need_target interop host quelvane
cmake --build --preset host -j "$ZQ_JOBS" --target quelvane >/dev/null
tests/interop/run.sh build/host/tools/quelvane/quelvane
