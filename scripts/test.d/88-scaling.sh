# The scaling guide's worked example (docs/scaling.md): a few generated files processed
# as one batch, under GNU parallel, as three indexed shards and through a Dask scheduler
# and worker processes, every output compared byte for byte with the single run's.
# About ten seconds once the Python package is installed (the python suite installs it).
# Then what can be checked of the Kubernetes image and manifests without a container
# engine: the build context, the Containerfile's stages, the manifests as YAML.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio scaling python
cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS" --target quelvane quelvane_sample >/dev/null
py=$PWD/build/python-venv/bin/python
# Imported from / so that the installed package is the one found, not python/quelvane.
[ -x "$py" ] && (cd / && "$py" -c 'import quelvane' 2>/dev/null) ||
  scripts/install-python --venv build/python-venv >/dev/null
# A cluster that never comes up must not hold CI for its whole limit.
QUELVANE_PYTHON=$py timeout 300 docs/examples/scale_local.sh
/usr/bin/python3 tests/scaling/check_image.py
