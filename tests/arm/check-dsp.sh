#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Disassembles the shipped library of a 32-bit ARM build and confirms that every
# kernel computes with the DSP instructions its primitives stand for, in the expected
# instruction set (ARM or Thumb-2), and calls nothing: every primitive is inlined.
# With NEON (thumb-neon) the kernels run their fast forms, whose block loops may sit in
# helpers of their own: then every kernel, with the functions it calls, must compute
# with integer NEON instructions, and call nothing outside the library.
# Usage: check-dsp.sh OBJDUMP READELF LIBRARY arm|thumb|thumb-neon
set -euo pipefail
objdump=$1 readelf=$2 lib=$3 state=$4

# kernel: the instructions it must contain.
declare -A want=(
  [iir_fixed2_QV]="smulbb smlabb qadd qdadd"
  [addHarmonicsFrm]="smulbb qadd qdadd"
  [searchPeakCompGain_QV]="smulbb smlabb qadd qdadd"
  [SimplifiedDRC_LinEnvBasedFrameByFrame2_QV]="smulbb qadd qdadd"
  [searchRMSGain]="smulbb smlabb smulwb qadd clz"
  [SimplifiedComp_RmsPowerBasedFrameByFrame2]="smulbb qadd qdadd"
)

dis=$("$objdump" -d --no-show-raw-insn "$lib")
syms=$("$readelf" -W --dyn-syms "$lib")
fail=0
kernels="iir_fixed2_QV addHarmonicsFrm searchPeakCompGain_QV
  SimplifiedDRC_LinEnvBasedFrameByFrame2_QV searchRMSGain SimplifiedComp_RmsPowerBasedFrameByFrame2"
for k in $kernels; do
  before=$fail fail=0
  body=$(awk -v k="<$k>:" '$2 == k {on = 1; next} on && /^$/ {exit} on' <<<"$dis")
  if [ -z "$body" ]; then
    echo "FAIL $k: not found in the disassembly"; fail=1; continue
  fi
  # bl/blx with an optional condition: a call out of the kernel.
  calls=$(awk -F'\t' '{split($2, m, " ")}
    m[1] ~ /^blx?(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?$/' <<<"$body")
  if [ "$state" = thumb-neon ]; then
    # The kernel and the helpers it calls; integer NEON shows as v<op>.<s|u|i><bits> or a
    # structure load or store (VFP instructions carry .f32/.f64 or no type).
    for f in $(grep -o '<[^>+]*>' <<<"$calls" | tr -d '<>' | sort -u); do
      body+=$'\n'$(awk -v k="<$f>:" '$2 == k {on = 1; next} on && /^$/ {exit} on' <<<"$dis")
    done
    ops=$(awk -F'\t' 'NF >= 2 {split($2, m, " "); print m[1]}' <<<"$body" | sort -u)
    grep -Eq '^v[a-z0-9]+\.([sui]?(8|16|32|64))$' <<<"$ops" ||
      { echo "FAIL $k: no integer NEON instruction"; fail=1; }
    if grep -q '@plt>' <<<"$calls"; then
      echo "FAIL $k: calls out of the library:"; grep '@plt>' <<<"$calls"; fail=1
    fi
    want[$k]="NEON"
  else
    ops=$(awk -F'\t' 'NF >= 2 {split($2, m, " "); print m[1]}' <<<"$body" | sort -u)
    for insn in ${want[$k]}; do
      grep -qx "$insn" <<<"$ops" || { echo "FAIL $k: no $insn"; fail=1; }
    done
    if [ -n "$calls" ]; then
      echo "FAIL $k: calls out of the kernel:"; echo "$calls"; fail=1
    fi
  fi
  # Thumb functions have bit 0 of their address set.
  addr=$(awk -v k="$k" '$8 == k && $7 != "UND" {print $2}' <<<"$syms")
  odd=$(( 0x$addr & 1 ))
  if { [ "$state" != arm ] && [ $odd -ne 1 ]; } || { [ "$state" = arm ] && [ $odd -ne 0 ]; }; then
    echo "FAIL $k: not in $state state (address 0x$addr)"; fail=1
  fi
  [ $fail -eq 0 ] && echo "ok   $k: ${want[$k]} ($(grep -c . <<<"$body") instructions, $state)"
  fail=$(( fail | before ))
done
exit $fail
