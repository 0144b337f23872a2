#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped library of a cross build, read with the target's readelf: it defines
# exactly the names of the export list, needs libc and nothing else, and leaves
# undefined only versioned libc symbols and the weak hooks of the C runtime's start
# files. With an expected CPU architecture, the build attributes must name it.
# Usage: check-elf.sh READELF LIBRARY EXPORT_MAP [Tag_CPU_arch value]
set -euo pipefail
readelf=$1 lib=$2 map=$3 arch=${4:-}
fail=0

want=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);[[:space:]]*$/\1/p' "$map" | sort)
syms=$("$readelf" -W --dyn-syms "$lib" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8')
have=$(awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") {sub(/@.*/, "", $8); print $8}' \
       <<<"$syms" | sort)
if [ "$have" != "$want" ]; then
  echo "FAIL exports differ from $(basename "$map") (< map, > library):"
  diff <(echo "$want") <(echo "$have") || true
  fail=1
fi
echo "exports: $(grep -c . <<<"$have") names, list has $(grep -c . <<<"$want")"

needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ "$needed" != "libc.so.6" ]; then
  echo "FAIL NEEDED is not exactly libc.so.6:"; echo "$needed"; fail=1
fi
echo "needed: $(tr '\n' ' ' <<<"$needed")"

crt='^(__gmon_start__|_ITM_registerTMCloneTable|_ITM_deregisterTMCloneTable)$'
bad=$(awk -v crt="$crt" '$7 == "UND" && $8 != "" {
        if ($8 ~ /@GLIBC_[0-9.]+$/) next
        if ($5 == "WEAK" && $8 ~ crt) next
        print $5, $8 }' <<<"$syms")
if [ -n "$bad" ]; then
  echo "FAIL undefined symbols beyond libc:"; echo "$bad"; fail=1
fi
echo "undefined: $(awk '$7 == "UND" && $8 != "" {printf "%s ", $8}' <<<"$syms")"

if [ -n "$arch" ]; then
  got=$("$readelf" -A "$lib" | sed -n 's/^ *Tag_CPU_arch: *//p')
  [ "$got" = "$arch" ] || { echo "FAIL Tag_CPU_arch is '$got', want '$arch'"; fail=1; }
  echo "cpu arch: $got"
fi
exit $fail
