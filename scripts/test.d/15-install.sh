# The install line of the README as a user runs it: scripts/install into a fresh prefix,
# then the installed program on the built-in sample, its man page and its completion.
set -euo pipefail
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
# The LV2 bundle: under a system-like prefix in PREFIX/lib/lv2, under a prefix in the home
# folder in ~/.lv2, where hosts look (the second install reuses the same build).
[ -f "$prefix/usr/lib/lv2/quelvane.lv2/presets.ttl" ] || { echo "install put no LV2 bundle in PREFIX/lib/lv2"; exit 1; }
HOME=$prefix/home scripts/install "$prefix/home/.local" >/dev/null
[ -f "$prefix/home/.lv2/quelvane.lv2/quelvane.so" ] || { echo "install put no LV2 bundle in ~/.lv2"; exit 1; }
[ ! -e "$prefix/home/.local/lib/lv2/quelvane.lv2" ] || { echo "install left the bundle in ~/.local/lib/lv2"; exit 1; }
echo "install: ok ($prefix/usr, LV2 bundle in PREFIX/lib/lv2 and ~/.lv2)"
