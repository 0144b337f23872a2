# The scaling guide's worked example (docs/scaling.md): a few generated files processed
# as one batch, under GNU parallel and as three indexed shards, every output compared
# byte for byte with the single run's. A few seconds.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio scaling
cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS" --target quelvane quelvane_sample >/dev/null
docs/examples/scale_local.sh
