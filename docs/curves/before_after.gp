# The README's before/after picture: min/max of every 10 ms of the input and the output.
# gnuplot -e "data=DIR; img=docs/img" docs/curves/before_after.gp
set terminal svg size 900,420 dynamic font "sans,12" background rgb "white"
set output img."/before_after.svg"
set datafile separator "\t"
set multiplot layout 2,1 title "30 s of music (Debian extremetuxracer-data, freezingpoint.ogg) before and after: gain +6, low cut 250 Hz"
set grid lc rgb "#dddddd"
set xrange [0:30]
set yrange [-1:1]
set ytics ("-1" -1, "-0.5" -0.5, "0" 0, "0.5" 0.5, "1" 1)
set arrow 1 from 0,0.944 to 30,0.944 nohead dt 2 lc rgb "#cc0000" front
set arrow 2 from 0,-0.944 to 30,-0.944 nohead dt 2 lc rgb "#cc0000" front
set lmargin 10
set ylabel "input"
unset xtics
plot data."/in.tsv" using 1:2:3 with filledcurves lc rgb "#4477aa" notitle
set xtics
set xlabel "time (s); dashed: the -0.5 dBFS ceiling"
set ylabel "output"
plot data."/out.tsv" using 1:2:3 with filledcurves lc rgb "#cc6677" notitle
unset multiplot
