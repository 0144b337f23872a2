#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints, for each kernel of a library, the loops its disassembly contains: every
# backward branch inside the function, with the number of instructions from the branch
# target to the branch (the static size of the loop body) and the DSP instructions in
# it. The innermost per-pair loop is the smallest one. A maintenance aid for comparing
# primitive implementations on a target, not a test.
# Usage: loop-size.sh OBJDUMP LIBRARY
set -euo pipefail
objdump=$1 lib=$2
dis=$("$objdump" -d --no-show-raw-insn "$lib")
for k in iir_fixed2_QV addHarmonicsFrm searchPeakCompGain_QV \
         SimplifiedDRC_LinEnvBasedFrameByFrame2_QV searchRMSGain \
         SimplifiedComp_RmsPowerBasedFrameByFrame2; do
  awk -v k="<$k>:" '
    function hex(s,   v, i) {
      v = 0
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }
    $2 == k {on = 1; next}
    on && /^$/ {exit}
    on {
      addr = $1; sub(/:$/, "", addr); a = hex(addr)
      split($2, m, " "); op = m[1]
      n++; at[n] = a; ops[n] = op
      ret_at[n] = (op ~ /^(pop|ldm)/ && $0 ~ /pc/) || (op ~ /^bx/ && $3 == "lr")
      # A branch (b, b<cond>, cb(n)z) to a lower address closes a loop.
      if (op ~ /^(b|cbn?z)(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?(\.n|\.w)?$/ &&
          match($3, /^[0-9a-f]+/)) {
        t = hex(substr($3, RSTART, RLENGTH))
        if (t < a) { nl++; lb[nl] = n; lt[nl] = t }
      }
    }
    END {
      # Back edges into a shared return path are no loops; overlapping back edges
      # (a loop whose arms the compiler duplicated) form one loop.
      nm = 0
      for (l = 1; l <= nl; l++) {
        first = 0; ret = 0
        for (i = 1; i <= lb[l]; i++) if (at[i] >= lt[l] && !first) first = i
        for (i = first; i <= lb[l]; i++) if (ret_at[i]) ret = 1
        if (ret) continue
        if (nm > 0 && first <= hi[nm]) {
          if (first < lo[nm]) lo[nm] = first
          if (lb[l] > hi[nm]) hi[nm] = lb[l]
          continue
        }
        nm++; lo[nm] = first; hi[nm] = lb[l]
      }
      for (l = 1; l <= nm; l++) {
        dsp = ""
        for (i = lo[l]; i <= hi[l]; i++)
          if (ops[i] ~ /^(smul|smla|qadd|qdadd|qsub|clz|mul|mla)/) dsp = dsp " " ops[i]
        printf "%-42s loop %x..%x: %3d instructions;%s\n", substr(k, 2, length(k) - 3),
               at[lo[l]], at[hi[l]], hi[l] - lo[l] + 1, dsp
      }
    }' <<<"$dis"
done
