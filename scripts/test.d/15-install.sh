# The install line of the README as a user runs it: scripts/install into a fresh prefix,
# then the installed program on the built-in sample, its man page and its completion;
# then programs of one's own built against the installed libraries, with pkg-config and
# with find_package, run with no environment variable (their rpath names the prefix);
# and the project pulled into another with add_subdirectory(), which brings no tests.
source "$(dirname "$0")/../lib/suite.sh"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
scripts/install "$prefix/usr" >/dev/null
bin=$prefix/usr/bin/quelvane
"$bin" --version
build/install/tools/quelvane/quelvane_sample "$prefix/s.wav"
"$bin" -q "$prefix/s.wav" "$prefix/o.wav"
test -s "$prefix/o.wav"
# The man page renders and carries every option of --help.
page=$(MANWIDTH=100 man -l "$prefix/usr/share/man/man1/quelvane.1" 2>/dev/null)
for opt in $("$bin" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
  grep -q -- "$opt" <<<"$page" || { echo "man page lacks $opt"; exit 1; }
done
# Completion: option names, mode values and rates, as bash-completion would load it.
# shellcheck disable=SC1091
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quelvane;
           printf "%s\n" "${COMPREPLY[@]}"' _ \
    "$prefix/usr/share/bash-completion/completions/quelvane" "$bin" "$@"
}
[ "$(complete_words --gain-t)" = "--gain-trace" ]
[ "$(complete_words --mode s | tr '\n' ' ')" = "stereo " ]
[ "$(complete_words -t raw -r 4 | tr '\n' ' ')" = "48000 44100 " ]

# The libraries' files: the soname's chain, the archive, every public header.
libdir=$prefix/usr/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build/install/CMakeCache.txt)
version=$(cat VERSION)
for f in lib_Zandrel_Quelvane.so libquelvane_host.so.$version libquelvane_host.a \
         pkgconfig/quelvane-engine.pc pkgconfig/quelvane-host.pc \
         cmake/Quelvane/QuelvaneConfig.cmake cmake/Quelvane/QuelvaneConfigVersion.cmake; do
  test -f "$libdir/$f" || { echo "not installed: $libdir/$f"; exit 1; }
done
[ "$(readlink "$libdir/libquelvane_host.so.${version%%.*}")" = "libquelvane_host.so.$version" ]
[ "$(readlink "$libdir/libquelvane_host.so")" = "libquelvane_host.so.${version%%.*}" ]
for h in include/*.h host/include/*.h; do
  cmp -s "$h" "$prefix/usr/include/$(basename "$h")" || { echo "header not installed: $h"; exit 1; }
done

# Each program must run as it is and load the libraries from the prefix, not the tree.
expect_run() {  # PROGRAM LIB...
  local prog=$1 lib out
  shift
  # Explicit: errexit does not reach into the command substitutions that call this.
  out=$(env -u LD_LIBRARY_PATH "$prog") || { echo "$prog failed"; exit 1; }
  for lib in "$@"; do
    env -u LD_LIBRARY_PATH ldd "$prog" | grep -q "$lib => $libdir/" ||
      { echo "$prog does not load $lib from $libdir:"; ldd "$prog"; exit 1; }
  done
  echo "$out" | tail -1
}
examples=docs/examples
work=$prefix/work
mkdir -p "$work"
# pkg-config, as its files are written: flags only; the rpath is the program's choice.
export PKG_CONFIG_PATH=$libdir/pkgconfig
pc() { pkg-config "$@"; }
cc -std=c99 -Wall -Werror "$examples/engine_frames.c" $(pc --cflags --libs quelvane-engine) -lm \
   -Wl,-rpath,"$(pc --variable=libdir quelvane-engine)" -o "$work/engine_frames_pc"
c++ -std=c++17 -Wall -Werror "$examples/host_stream.cpp" $(pc --cflags --libs quelvane-host) \
    -Wl,-rpath,"$(pc --variable=libdir quelvane-host)" -o "$work/host_stream_pc"
# The host library from C99, through the installed header's inline settings calls.
cc -std=c99 -Wall -Werror tests/host/v1_1/caller.c $(pc --cflags --libs quelvane-host) \
   -Wl,-rpath,"$(pc --variable=libdir quelvane-host)" -o "$work/host_caller_pc"
expect_run "$work/host_caller_pc" libquelvane_host.so.1 >/dev/null
[ "$(pc --modversion quelvane-host)" = "$version" ]
expect_run "$work/engine_frames_pc" lib_Zandrel_Quelvane.so | grep -q "out  -33.1 dBFS"
want=$(expect_run "$work/host_stream_pc" libquelvane_host.so.1)
# find_package: the build tree's rpath names the imported libraries' folder.
unset PKG_CONFIG_PATH
cmake -S tests/install/consumer -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$work/consumer" >/dev/null
expect_run "$work/consumer/engine_frames" lib_Zandrel_Quelvane.so | grep -q "out  -33.1 dBFS"
[ "$(expect_run "$work/consumer/host_stream" libquelvane_host.so.1)" = "$want" ]
# The static archive carries the engine: no Quelvane library is needed at run time.
[ "$(env -u LD_LIBRARY_PATH "$work/consumer/host_stream_static" | tail -1)" = "$want" ]
if readelf -d "$work/consumer/host_stream_static" | grep -q 'NEEDED.*quelvane'; then
  echo "the static build needs a Quelvane library"; exit 1
fi
echo "own programs: pkg-config and find_package, shared and static: $want"

# add_subdirectory(): configured only; the project's own tests stay out unless asked.
cmake -S tests/install/subproject -B "$work/sub" -G Ninja >/dev/null
tests=$(cd "$work/sub" && ctest -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 1 ] || { echo "add_subdirectory() registered $tests tests, want 1 (its own)"; exit 1; }
grep -q '^ZQ_BUILD_TESTS:BOOL=OFF' "$work/sub/CMakeCache.txt"
# The LV2 bundle: under a system-like prefix in PREFIX/lib/lv2, under a prefix in the home
# folder in ~/.lv2, where hosts look (the second install reuses the same build).
[ -f "$prefix/usr/lib/lv2/quelvane.lv2/presets.ttl" ] || { echo "install put no LV2 bundle in PREFIX/lib/lv2"; exit 1; }
HOME=$prefix/home scripts/install "$prefix/home/.local" >/dev/null
[ -f "$prefix/home/.lv2/quelvane.lv2/quelvane.so" ] || { echo "install put no LV2 bundle in ~/.lv2"; exit 1; }
[ ! -e "$prefix/home/.local/lib/lv2/quelvane.lv2" ] || { echo "install left the bundle in ~/.local/lib/lv2"; exit 1; }
echo "install: ok ($prefix/usr, LV2 bundle in PREFIX/lib/lv2 and ~/.lv2)"
