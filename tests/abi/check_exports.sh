#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks of the shipped shared object, read with the target's binutils (the tools
# CMake found for the toolchain, so cross builds are read correctly):
#   exports NM LIB           defined dynamic symbols == the 35 names typed in below
#   needed READELF LIB       NEEDED lists libc.so.6 and nothing else
#   undefined NM LIB         undefined dynamic symbols are libc routines or the weak
#                            hooks of the C runtime's start files only
#   ctors READELF NM LIB OBJS   no static constructor: no object of the library has an
#                            .init_array or .ctors section, and the library's
#                            .init_array holds at most the start files' frame_dummy
# OBJS is the ;-separated list of the library's object files.
set -euo pipefail
mode=$1
shift

# The whole dynamic interface, spelt out here rather than read from the export map,
# so that a name dropped from the map fails as surely as an accidental export.
expected_exports() {
  cat <<'EOF'
CompMem_QV
Is_All_Zero
SimplifiedComp_RmsPowerBasedFrameByFrame2
SimplifiedDRC_LinEnvBasedFrameByFrame2_QV
ZandrelCompConfigALL_QV
ZandrelCompExe_QV
ZandrelCompFrameLengConfig_QV
ZandrelCompInit_QV
ZandrelCompInoutConfig_QV
ZandrelCompOutGainConfig_QV
ZandrelCompSamplingRateConfig_QV
ZandrelQVClarityLevelConfig
ZandrelQVConfigAll
ZandrelQVExe
ZandrelQVFrameLengthConfig
ZandrelQVGainConfig
ZandrelQVInOutConfig
ZandrelQVInit
ZandrelQVLowCutConfig
ZandrelQVModeConfig
ZandrelQVSamplingRateConfig
ZandrelRMSConfigALL
ZandrelRMSExe
ZandrelRMSFrameLengConfig
ZandrelRMSInit
ZandrelRMSInoutConfig
ZandrelRMSModeConfig
ZandrelRMSOutGainConfig
ZandrelRMSSamplingRateConfig
addHarmonicsFrm
gEnvBasedDRCCurve_PeakComp_QV
iir_fixed2_QV
searchPeakCompGain_QV
searchRMSGain
stRMSMem
EOF
}

case $mode in
exports)
  nm=$1 lib=$2
  want=$(expected_exports | LC_ALL=C sort)
  have=$("$nm" -D --defined-only "$lib" | awk 'NF >= 3 {sub(/@.*/, "", $3); print $3}' |
         LC_ALL=C sort)
  echo "expected $(grep -c . <<<"$want") names, library defines $(grep -c . <<<"$have")"
  if [ "$have" != "$want" ]; then
    echo "FAIL defined dynamic symbols differ (< expected, > library):"
    diff <(echo "$want") <(echo "$have") || true
    exit 1
  fi
  ;;
needed)
  readelf=$1 lib=$2
  needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  echo "NEEDED: $(tr '\n' ' ' <<<"$needed")"
  if [ "$needed" != "libc.so.6" ]; then
    echo "FAIL the library must need libc.so.6 only"
    exit 1
  fi
  ;;
undefined)
  nm=$1 lib=$2
  # libc's memory routines (and the ARM EABI forms the compiler emits for them), the
  # stack protector, the start files' hooks, and raise: on 32-bit ARM the compiler
  # runtime's integer division (linked in statically) signals a zero divisor with it.
  # Anything else, an allocator or a stdio routine above all, fails.
  libc='^(memset|memcpy|memmove|memcmp|raise|__cxa_finalize|__stack_chk_fail|__stack_chk_guard|__aeabi_mem(set|clr|cpy|move)[48]?)$'
  crt='^(__gmon_start__|_ITM_registerTMCloneTable|_ITM_deregisterTMCloneTable)$'
  list=$("$nm" -D --undefined-only "$lib")
  echo "undefined: $(awk '{print $NF}' <<<"$list" | tr '\n' ' ')"
  bad=$(awk -v libc="$libc" -v crt="$crt" '{
          type = $(NF - 1); name = $NF; sub(/@.*/, "", name)
          if (name ~ libc) next
          if (type == "w" && name ~ crt) next
          print type, $NF }' <<<"$list")
  if [ -n "$bad" ]; then
    echo "FAIL undefined symbols other than libc's:"
    echo "$bad"
    exit 1
  fi
  ;;
ctors)
  readelf=$1 nm=$2 lib=$3 objs=$4
  fail=0
  IFS=';' read -r -a files <<<"$objs"
  for o in "${files[@]}"; do
    sections=$("$readelf" -S -W "$o")
    if grep -Eq '\.(init_array|ctors)' <<<"$sections"; then
      echo "FAIL $(basename "$o") has a static constructor section:"
      grep -E '\.(init_array|ctors)' <<<"$sections"
      fail=1
    fi
  done
  echo "objects checked: ${#files[@]}"

  # The library's own .init_array: read its words in the file's byte order and name
  # each through the symbol table.
  sections=$("$readelf" -S -W "$lib")
  sec=$(sed 's/\[ */[/' <<<"$sections" | awk '$2 == ".init_array" {print $5, $6}')
  if grep -q '\.ctors' <<<"$sections"; then
    echo "FAIL the library has a .ctors section"
    fail=1
  fi
  if [ -n "$sec" ]; then
    read -r off size <<<"$sec"
    header=$("$readelf" -h "$lib")
    class=$(awk '/Class:/ {print $2}' <<<"$header")
    endian=$(grep -q 'little endian' <<<"$header" && echo little || echo big)
    width=$([ "$class" = ELF64 ] && echo 8 || echo 4)
    count=$(( 16#$size / width ))
    bytes=$(od -An -v -t x1 -j $(( 16#$off )) -N $(( 16#$size )) "$lib" | tr -d ' \n')
    # Empty when the library is stripped.
    symbols=$("$nm" "$lib" 2>/dev/null || true)
    names=""
    for ((k = 0; k < count; k++)); do
      word=${bytes:$((2 * width * k)):$((2 * width))}
      if [ "$endian" = little ]; then
        word=$(sed 's/../& /g' <<<"$word" | awk '{for (i = NF; i >= 1; i--) printf "%s", $i}')
      fi
      # A Thumb function's address carries bit 0 set.
      even=$(printf '%x' $(( 16#$word & ~1 )))
      name=$(awk -v a="$even" '{ x = $1; sub(/^0+/, "", x); y = a; sub(/^0+/, "", y)
                                 if (x == y && ($2 == "t" || $2 == "T")) {print $3; exit} }' \
             <<<"$symbols")
      names="$names ${name:-0x$word}"
    done
    echo ".init_array of the library: $count entries:$names"
    if [ -z "$symbols" ]; then
      # Stripped: the start files contribute one entry, anything more is ours.
      [ "$count" -le 1 ] || { echo "FAIL $count .init_array entries"; fail=1; }
    else
      for n in $names; do
        [ "$n" = frame_dummy ] || { echo "FAIL .init_array runs $n"; fail=1; }
      done
    fi
  else
    echo ".init_array of the library: absent"
  fi
  exit $fail
  ;;
*)
  echo "unknown check $mode" >&2
  exit 2
  ;;
esac
