# The Python package as a user gets it: an sdist of ./python, a wheel built from that
# sdist alone (no clone around it, no CMake step), installed into a fresh virtual
# environment of Debian's python3 (which sees Debian's numpy, soundfile and dask), then
# its pytest suite, run from outside the source folder so that the installed wheel is the
# one tested. The wheel built straight from ./python must hold the same machine code.
# The tests compare with the quelvane tool built by the host preset and start a
# two-worker Dask LocalCluster.
source "$(dirname "$0")/../lib/suite.sh"
# ffmpeg and sox read what the package writes into a FIFO.
scripts/deps build audio python interop
cmake --preset host >/dev/null
cmake --build --preset host -j "${ZQ_JOBS:-4}" --target quelvane >/dev/null
dist=build/python-dist
venv=build/python-venv
rm -rf "$dist" "$venv"
mkdir -p "$dist/sdist" "$dist/tree"
export ZQ_JOBS="${ZQ_JOBS:-4}"
pipw=(/usr/bin/python3 -m pip wheel --no-build-isolation --no-index --no-deps --quiet
      --disable-pip-version-check)
/usr/bin/python3 -m build --sdist --no-isolation -o "$dist" ./python >/dev/null
rm -rf python/*.egg-info
"${pipw[@]}" -w "$dist/sdist" "$dist"/quelvane-*.tar.gz
"${pipw[@]}" -w "$dist/tree" ./python
rm -rf python/build python/*.egg-info
# Debug info and the build id name the folders built in; the code itself must not differ.
for w in sdist tree; do
  (mkdir -p "$dist/$w/x" && cd "$dist/$w/x" && /usr/bin/python3 -m zipfile -e ../quelvane-*.whl .)
  objcopy --strip-all -R .note.gnu.build-id "$dist/$w"/x/quelvane/_host*.so "$dist/$w/host.so"
done
cmp "$dist/sdist/host.so" "$dist/tree/host.so" ||
  { echo "python: the wheel from the sdist differs from the one from ./python"; exit 1; }
# Self-contained: the extension needs libc and libm only, and exports only its init.
if readelf -d "$dist/sdist/host.so" | grep NEEDED | grep -v -e 'libc\.so' -e 'libm\.so'; then
  echo "python: the extension needs a library besides libc and libm"; exit 1
fi
exports=$(nm -D --defined-only "$dist/sdist/host.so" | awk '{print $3}')
[ "$exports" = PyInit__host ] || { echo "python: the extension exports $exports"; exit 1; }
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-index --no-deps --disable-pip-version-check \
  --root-user-action=ignore "$dist/sdist"/quelvane-*.whl
rc=0
# A cluster that never comes up must not hold CI for its whole limit.
(cd build && timeout 900 "../$venv/bin/python" -m pytest -p no:cacheprovider -q ../python/tests) || rc=$?
# pytest's 5 means it collected no test: that is a failure here, never a pass.
[ "$rc" -ne 5 ] || { echo "python: pytest collected no tests"; exit 1; }
[ "$rc" -eq 0 ] || exit "$rc"
# The benchmarks run as they would from a clean clone (a smoke run: tiny inputs, figures
# not read); their output is shown only when one fails.
for b in "bench_binding.py 1 2" "bench_dask.py 2 0.5"; do
  # shellcheck disable=SC2086
  (cd build && timeout 300 "../$venv/bin/python" ../python/bench/$b >"python-dist/bench.log" 2>&1) ||
    { cat build/python-dist/bench.log; echo "python: python/bench/$b failed"; exit 1; }
done
