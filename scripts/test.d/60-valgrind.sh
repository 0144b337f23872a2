# valgrind memcheck of the quelvane tool on end-to-end runs (the demonstration piece with
# the report and the plot, then the same piece at 96 kHz through the resampler): no
# invalid access, no use of uninitialised values, no leak.
source "$(dirname "$0")/../lib/suite.sh"
scripts/deps build audio valgrind
cmake --preset host >/dev/null
need_target valgrind host quelvane
cmake --build --preset host -j "$ZQ_JOBS" --target quelvane quelvane_sample >/dev/null
bin=build/host/tools/quelvane
work=build/valgrind
rm -rf "$work"
mkdir -p "$work"
"$bin/quelvane_sample" "$work/piece.wav"
"$bin/quelvane_sample" "$work/piece-96k.wav" 96000
memcheck=(valgrind -q --tool=memcheck --error-exitcode=1 --leak-check=full
          --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
          --track-origins=yes)
"${memcheck[@]}" "$bin/quelvane" -g 6 -l 300Hz -c 2 --report "$work/report.json" \
  --plot "$work/plot.svg" "$work/piece.wav" "$work/out.wav" 2>"$work/run1.txt" ||
  { cat "$work/run1.txt"; exit 1; }
"${memcheck[@]}" "$bin/quelvane" -q --resample -g -3 "$work/piece-96k.wav" "$work/out-96k.flac" \
  2>"$work/run2.txt" || { cat "$work/run2.txt"; exit 1; }
for f in out.wav report.json plot.svg out-96k.flac; do
  [ -s "$work/$f" ] || { echo "valgrind: the run wrote no $f"; exit 1; }
done
echo "valgrind: memcheck clean on both runs"
