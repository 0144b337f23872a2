#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The host library's dynamic interface, read with the target's binutils: it defines
# exactly the functions its header declares (every qvh_ name, no engine name), and
# needs the C library and its maths library only: no C++ runtime.
set -euo pipefail
nm=$1 readelf=$2 lib=$3 header=$4
want=$(grep -oE '\bqvh_[a-z0-9_]+\(' "$header" | tr -d '(' | LC_ALL=C sort -u)
have=$("$nm" -D --defined-only "$lib" | awk 'NF >= 3 {sub(/@.*/, "", $3); print $3}' | LC_ALL=C sort)
echo "header declares $(grep -c . <<<"$want") functions, library defines $(grep -c . <<<"$have")"
if [ "$have" != "$want" ]; then
  echo "FAIL exported names differ (< header, > library):"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' ')
echo "NEEDED: $needed"
case "$needed" in
  "libc.so.6 libm.so.6 " | "libc.so.6 " | "libm.so.6 libc.so.6 ") ;;
  *) echo "FAIL the library must need libc (and libm) only"; exit 1 ;;
esac
