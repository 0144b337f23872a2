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
echo "install: ok ($prefix/usr)"
