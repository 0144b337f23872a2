#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Disassembles the shipped library of a 32-bit ARM build and confirms that every
# kernel computes with the DSP instructions its primitives stand for, in the expected
# instruction set (ARM or Thumb-2), and calls nothing: every primitive is inlined.
# Usage: check-dsp.sh OBJDUMP READELF LIBRARY arm|thumb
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
  ops=$(awk -F'\t' 'NF >= 2 {split($2, m, " "); print m[1]}' <<<"$body" | sort -u)
  for insn in ${want[$k]}; do
    grep -qx "$insn" <<<"$ops" || { echo "FAIL $k: no $insn"; fail=1; }
  done
  # bl/blx with an optional condition: a call out of the kernel.
  calls=$(awk -F'\t' '{split($2, m, " ")}
    m[1] ~ /^blx?(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?$/' <<<"$body")
  if [ -n "$calls" ]; then
    echo "FAIL $k: calls out of the kernel:"; echo "$calls"; fail=1
  fi
  # Thumb functions have bit 0 of their address set.
  addr=$(awk -v k="$k" '$8 == k && $7 != "UND" {print $2}' <<<"$syms")
  odd=$(( 0x$addr & 1 ))
  if { [ "$state" = thumb ] && [ $odd -ne 1 ]; } || { [ "$state" = arm ] && [ $odd -ne 0 ]; }; then
    echo "FAIL $k: not in $state state (address 0x$addr)"; fail=1
  fi
  [ $fail -eq 0 ] && echo "ok   $k: ${want[$k]} ($(grep -c . <<<"$body") instructions, $state)"
  fail=$(( fail | before ))
done
exit $fail
