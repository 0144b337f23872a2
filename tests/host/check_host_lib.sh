#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The host library's dynamic interface, read with the target's binutils: it defines
# exactly the functions its headers declare (every qvh_ name, no engine name), each
# under a symbol version; what 1.1 exported keeps its 1.1 version, spelt out below, so
# that a program built against 1.1 still finds every name it uses; the soname carries
# the major version; and it needs the C library and its maths library only: no C++
# runtime.
set -euo pipefail
nm=$1 readelf=$2 lib=$3 header=$4 major=$5
fail=0
syms=$("$nm" -D --defined-only "$lib" | awk 'NF >= 3 && $2 != "A" {print $3}')
want=$(cat "$(dirname "$header")"/*.h | grep -oE '\bqvh_[a-z0-9_]+\(' | tr -d '(' | LC_ALL=C sort -u)
have=$(sed 's/@.*//' <<<"$syms" | LC_ALL=C sort -u)
echo "headers declare $(grep -c . <<<"$want") functions, library defines $(grep -c . <<<"$have")"
if [ "$have" != "$want" ]; then
  echo "FAIL exported names differ (< headers, > library):"
  diff <(echo "$want") <(echo "$have") || true
  fail=1
fi
unversioned=$(grep -v '@' <<<"$syms" || true)
if [ -n "$unversioned" ]; then
  echo "FAIL symbols without a version: $unversioned"
  fail=1
fi
# 1.1's interface: @@ is the default a newly linked program binds to, @ an old form
# kept beside a newer default (the settings calls, whose record gained a size field).
want11=$(LC_ALL=C sort <<'EOF11'
qvh_dither_init@@QUELVANE_HOST_1.1
qvh_f32_to_i16@@QUELVANE_HOST_1.1
qvh_f64_to_i16@@QUELVANE_HOST_1.1
qvh_flush_f32@@QUELVANE_HOST_1.1
qvh_flush_f32_planar@@QUELVANE_HOST_1.1
qvh_flush_i16@@QUELVANE_HOST_1.1
qvh_get@@QUELVANE_HOST_1.1
qvh_i16_to_f32@@QUELVANE_HOST_1.1
qvh_init@QUELVANE_HOST_1.1
qvh_latency@@QUELVANE_HOST_1.1
qvh_meters_get@@QUELVANE_HOST_1.1
qvh_process_f32@@QUELVANE_HOST_1.1
qvh_process_f32_planar@@QUELVANE_HOST_1.1
qvh_process_i16@@QUELVANE_HOST_1.1
qvh_reset@@QUELVANE_HOST_1.1
qvh_set@QUELVANE_HOST_1.1
qvh_settings_check@QUELVANE_HOST_1.1
qvh_settings_default@@QUELVANE_HOST_1.1
qvh_size@@QUELVANE_HOST_1.1
qvh_strerror@@QUELVANE_HOST_1.1
qvh_target_explain@QUELVANE_HOST_1.1
qvh_target_limiter_ceiling@@QUELVANE_HOST_1.1
qvh_target_search@QUELVANE_HOST_1.1
qvh_trim_i16@@QUELVANE_HOST_1.1
EOF11
)
have11=$(grep -E '@@?QUELVANE_HOST_1\.1$' <<<"$syms" | LC_ALL=C sort || true)
if [ "$have11" != "$want11" ]; then
  echo "FAIL the 1.1 interface changed (< 1.1, > library):"
  diff <(echo "$want11") <(echo "$have11") || true
  fail=1
fi
echo "versions: $(sed 's/.*@//' <<<"$syms" | LC_ALL=C sort | uniq -c | tr -s ' \n' ' ')"
soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
echo "SONAME: $soname"
[ "$soname" = "libquelvane_host.so.$major" ] || { echo "FAIL soname is not libquelvane_host.so.$major"; fail=1; }
needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' ')
echo "NEEDED: $needed"
case "$needed" in
  "libc.so.6 libm.so.6 " | "libc.so.6 " | "libm.so.6 libc.so.6 ") ;;
  *) echo "FAIL the library must need libc (and libm) only"; fail=1 ;;
esac
exit $fail
