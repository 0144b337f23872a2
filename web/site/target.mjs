// SPDX-License-Identifier: MIT
// A loudness target for an in-memory file: the host layer's search chooses the gain
// step, an input gain for quiet input and the trim; each pass it asks for runs the 16-bit
// samples (raised by the input gain, the tool's rounding of 16-bit input) through a fresh
// engine stream, trims the output and measures its integrated loudness with the host
// layer's meter (the tool's), and the limiter's deepest reduction. The last run is the one kept. Low cut,
// clarity and bypass stay the user's.
import { processAll } from './engine.mjs';

// The settings of a run at `step` and `trimDb`: with the limiter on, its ceiling moved
// so that the trim after it holds the true-peak ceiling.
export function targetSettings(engine, settings, step, trimDb) {
  const s = { ...settings, gain: step };
  if (s.limiter) s.ceilingDbtp = engine.limiterCeiling(settings.ceilingDbtp, trimDb);
  return s;
}

// One full run at `step`, `inputGainDb` and `trimDb`: processAll's result with the
// output trimmed.
export function runAt(engine, samples, rate, channels, settings, step, trimDb, options = {},
                      inputGainDb = 0) {
  let input = samples;
  if (inputGainDb !== 0) {
    input = samples.slice();
    engine.trimInt16(input, inputGainDb);
  }
  const r = processAll(engine, input, rate, channels,
                       targetSettings(engine, settings, step, trimDb), options);
  engine.trimInt16(r.output, trimDb);
  return r;
}

// settings.limiter turns the limiter on at settings.ceilingDbtp, which is then the
// true-peak ceiling. Returns processAll's result for the chosen step and trim with
// `target`: the search's result ({ step, trimDb, passes, reached, why, ... }).
export function processToTarget(engine, samples, rate, channels, settings, targetLufs,
                                options = {}) {
  const onProgress = options.onProgress ?? (() => {});
  let runs = 0;
  let peak = 0;
  for (const v of samples) peak = Math.max(peak, Math.abs(v));
  const inputPeakDbfs = peak > 0 ? 20 * Math.log10(peak / 32768) : -Infinity;
  const seconds = samples.length / channels / rate;
  const target = engine.targetSearch(targetLufs, settings.limiter, settings.gain,
    (step, inputGainDb, trimDb) => {
      const r = runAt(engine, samples, rate, channels, settings, step, trimDb, {
        onProgress: (f) => onProgress((runs + f) / (runs + 2)),
      }, inputGainDb);
      runs++;
      const g = r.limiterMinGainDb;
      return {
        lufs: engine.measure(r.output, channels, rate).integratedLufs,
        limiterDb: settings.limiter && Number.isFinite(g) && g < 0 ? -g : 0,
        inputPeakDbfs,
        seconds,
      };
    }, true);
  const result = runAt(engine, samples, rate, channels, settings, target.step, target.trimDb, {
    onProgress: (f) => onProgress((runs + f) / (runs + 1)),
  }, target.inputGainDb);
  return { ...result, target: { ...target, lufs: targetLufs } };
}
