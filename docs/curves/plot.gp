# Draws the documentation's pictures from the data zq_curves prints.
# gnuplot -e "data='docs/curves'; img='docs/img'" docs/curves/plot.gp
set terminal svg size 760,480 dynamic font "sans,12" background rgb "white"
set grid lc rgb "#dddddd"
set key outside right top
set datafile separator "\t"

set output img."/gain_curves.svg"
set title "Peak compressor: output level against steady input level, per gain step"
set xlabel "input peak level (dBFS)"
set ylabel "output peak level (dBFS)"
set xrange [-40:0]
set yrange [-40:1]
plot for [c=2:19] data."/gain_curves.tsv" using 1:c with lines lw 1.5 title columnhead(c)

set output img."/lowcut.svg"
set title "Low-cut filter at 48000 Hz, measured on steady tones"
set xlabel "frequency (Hz)"
set ylabel "gain (dB)"
set logscale x
set xrange [20:1300]
set yrange [-40:3]
plot for [k=0:6] data."/lowcut.tsv" using ($1==48000 && $2==200+50*k ? $3 : 1/0):4 \
     with lines lw 1.5 title sprintf("%d Hz", 200+50*k)

set output img."/lowcut_rates.svg"
set title "Low-cut filter at 250 Hz, at every sample rate"
plot for [r in "48000 44100 32000 24000 22050 16000 11025 8000"] data."/lowcut.tsv" \
     using ($1==r+0 && $2==250 ? $3 : 1/0):4 with lines lw 1.5 title r." Hz"
unset logscale x

set output img."/clarity.svg"
set title "Harmonic enhancer: waveshaper transfer curve per clarity level"
set xlabel "input (full scale = 1)"
set ylabel "output (full scale = 1)"
set xrange [-1:1]
set yrange [-1:1]
plot x with lines dt 2 lc rgb "#888888" title "clarity 0", \
     for [c=2:7] data."/clarity.tsv" using 1:c with lines lw 1.5 title columnhead(c)

set output img."/smoothing.svg"
set title "Gain smoothing after a step of the target (peak: 0 to +6 to -9 dB; RMS: 0 to -6 to 0 dB)"
set xlabel "time (ms)"
set ylabel "gain (dB)"
set xrange [0:100]
set yrange [-10:7]
plot data."/smoothing.tsv" using (strcol(1) eq "peak" && $2==48000 ? $3 : 1/0):4 w l lw 1.5 t "peak, 48000 Hz", \
     data."/smoothing.tsv" using (strcol(1) eq "peak" && $2==8000 ? $3 : 1/0):4 w l lw 1.5 t "peak, 8000 Hz", \
     data."/smoothing.tsv" using (strcol(1) eq "rms" && $2==48000 ? $3 : 1/0):4 w l lw 1.5 t "RMS, 48000 Hz", \
     data."/smoothing.tsv" using (strcol(1) eq "rms" && $2==8000 ? $3 : 1/0):4 w l lw 1.5 t "RMS, 8000 Hz"
