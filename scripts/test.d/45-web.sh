# The browser build: the engine and the host layer compiled for WebAssembly (the wasm
# preset) and checked in Node.js against a native build of the same programs (the
# cross-build scenario hash, the host layer's streaming output byte for byte), the
# chain benchmark beside the native figure, then the page in Debian's chromium through
# playwright-core (downloaded output equal to the native host layer's, and with a
# loudness target to the native tool's --target output; the messages for unsupported
# files and unreachable targets, screenshots in build/web-test/screenshots).
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio web browser interop
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then scripts/deps node; fi

cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$ZQ_JOBS"
# The unit tests under Node.js (the ELF interface checks do not apply to wasm).
ctest --preset wasm -j "$ZQ_JOBS"
cmake -S . -B build/web-native -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TOOLS=OFF \
      -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_WEB=ON -DZQ_WERROR=ON >/dev/null
cmake --build build/web-native -j "$ZQ_JOBS"
# The native tool, for the loudness targets (already built when the host suite ran).
cmake --preset host >/dev/null
cmake --build --preset host -j "$ZQ_JOBS" --target quelvane
[ -d web/node_modules/playwright-core ] || (cd web && npm ci --no-audit --no-fund)

export QV_WASM_BUILD=build/wasm QV_NATIVE_BUILD=build/web-native QV_OUT=build/web-test
export QV_SITE=build/wasm/web/site QV_NATIVE_STREAM=build/web-native/web/qvh_stream
export QV_TOOL=build/host/tools/quelvane/quelvane
node --test web/tests/
node web/bench/compare.mjs build/web-native build/wasm 5
