#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The effect library as the device's effects factory sees it: exactly one dynamic
# export, the library record AELI (an object); NEEDED only the C library and the maths
# library (no C++ runtime, which a system library may not bring along); nothing
# undefined beyond versioned C-library symbols and the weak hooks of the start files.
# With an expected ARM architecture, the build attributes must name it.
# Usage: check-elf.sh READELF LIBRARY [Tag_CPU_arch value]
set -euo pipefail
readelf=$1 lib=$2 arch=${3:-}
fail=0
syms=$("$readelf" -W --dyn-syms "$lib" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8')
have=$(awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") {sub(/@.*/, "", $8); print $4, $8}' \
       <<<"$syms")
[ "$have" = "OBJECT AELI" ] || { echo "FAIL exports are not exactly the object AELI:"; echo "$have"; fail=1; }
echo "exports: $(tr '\n' ' ' <<<"$have")"

needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
case "$needed" in
  "libc.so.6 " | "libc.so.6 libm.so.6 ") ;;
  *) echo "FAIL NEEDED is not libc (and libm): $needed"; fail=1 ;;
esac
echo "needed: $needed"

crt='^(__gmon_start__|_ITM_registerTMCloneTable|_ITM_deregisterTMCloneTable|__cxa_finalize)$'
bad=$(awk -v crt="$crt" '$7 == "UND" && $8 != "" {
        name = $8; sub(/@.*/, "", name)
        if ($8 ~ /@GLIBC_[0-9.]+$/ && name != "__cxa_finalize") next
        if (name ~ crt) next
        print $5, $8 }' <<<"$syms")
[ -z "$bad" ] || { echo "FAIL undefined symbols beyond the C library:"; echo "$bad"; fail=1; }

if [ -n "$arch" ]; then
  got=$("$readelf" -A "$lib" | sed -n 's/^ *Tag_CPU_arch: *//p')
  [ "$got" = "$arch" ] || { echo "FAIL Tag_CPU_arch is '$got', want '$arch'"; fail=1; }
  echo "cpu arch: $got"
fi
exit $fail
