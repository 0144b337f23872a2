# The Python package: installed into a virtual environment of Debian's python3 (which
# sees Debian's numpy, soundfile and dask), then its pytest suite, run from outside the
# source folder so that the installed package is the one tested. The tests compare with
# the quelvane tool built by the host preset and start a two-worker Dask LocalCluster.
source "$(dirname "$0")/../lib/suite.sh"
venv=build/python-venv
# ffmpeg and sox read what the package writes into a FIFO.
scripts/deps interop
scripts/install-python --venv "$venv"
rc=0
# A cluster that never comes up must not hold CI for its whole limit.
(cd build && timeout 900 "../$venv/bin/python" -m pytest -p no:cacheprovider -q ../python/tests) || rc=$?
# pytest's 5 means it collected no test: that is a failure here, never a pass.
[ "$rc" -ne 5 ] || { echo "python: pytest collected no tests"; exit 1; }
exit "$rc"
