// SPDX-License-Identifier: MIT
// The page's loudness against the calibration points of ITU-R BS.1770: the curve's
// K-weighting coefficients at 48 kHz, and through the module's host meter (the page's
// figures) a 997 Hz tone in both channels reading its level in LUFS at every engine
// rate, silence removed by the gate, and the true peak of a quarter-rate tone whose
// samples miss its crests by 3 dB.
//   QV_WASM_BUILD=build/wasm QV_TOOL=build/host/tools/quelvane/quelvane \
//   node --test web/tests/loudness.test.mjs
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { analyse, kWeighting } from '../site/loudness.mjs';
import { wasmAndTool } from './fixtures.mjs';

const { engine } = await wasmAndTool();

const near = (got, want, tol, what) => assert.ok(Math.abs(got - want) <= tol, `${what}: ${got}, expected ${want} +- ${tol}`);

test('K-weighting at 48 kHz has the published coefficients', () => {
  const [shelf, hp] = kWeighting(48000);
  const want = [
    [shelf.b, [1.53512485958697, -2.69169618940638, 1.19839281085285]],
    [shelf.a, [-1.69065929318241, 0.73248077421585]],
    [hp.b, [1, -2, 1]],
    [hp.a, [-1.99004745483398, 0.99007225036621]],
  ];
  for (const [got, exp] of want) exp.forEach((v, i) => near(got[i], v, 1e-12, 'coefficient'));
});

function tone(rate, seconds, dbfs, hz, phase = 0) {
  const n = Math.round(rate * seconds);
  const a = 32768 * 10 ** (dbfs / 20);
  const s = new Int16Array(2 * n);
  for (let i = 0; i < n; i++) {
    const v = Math.round(a * Math.sin((2 * Math.PI * hz * i) / rate + phase));
    s[2 * i] = s[2 * i + 1] = Math.max(-32768, Math.min(32767, v));
  }
  return s;
}

test('a 997 Hz tone in both channels reads its level at every rate', () => {
  for (const rate of [48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000]) {
    const x = tone(rate, 5, -20, 997);
    const a = engine.measure(x, 2, rate);
    near(a.integratedLufs, -20, 0.05, `integrated at ${rate} Hz`);
    near(analyse(x, 2, rate).shortTerm.at(-1), -20, 0.05, `short-term curve at ${rate} Hz`);
    near(a.samplePeakDb, -20, 0.01, `sample peak at ${rate} Hz`);
  }
});

test('the gates leave silence out of the integrated loudness', () => {
  // 4 s of tone between 4 s of silence on each side: of the 400 ms blocks every 100 ms,
  // 37 lie in the tone and 3 on each edge hold 3/4, 1/2 and 1/4 of it; those pass both
  // gates, the silent ones neither. Mean power: (37 + 2 (3/4 + 1/2 + 1/4)) / 43 = 40/43.
  const loud = tone(48000, 4, -23, 997);
  const withSilence = new Int16Array(3 * loud.length);
  withSilence.set(loud, loud.length);
  const alone = engine.measure(loud, 2, 48000).integratedLufs;
  near(engine.measure(withSilence, 2, 48000).integratedLufs, alone + 10 * Math.log10(40 / 43), 0.001, 'integrated');
  assert.equal(engine.measure(new Int16Array(96000), 2, 48000).integratedLufs, -Infinity);
});

test('true peak finds the crest between samples', () => {
  // A quarter-rate tone at 45 degrees: every sample at 0.707 of the crest.
  const a = engine.measure(tone(48000, 1, -1, 12000, Math.PI / 4), 2, 48000);
  near(a.samplePeakDb, -4.01, 0.01, 'sample peak');
  near(a.truePeakDb, -1, 0.2, 'true peak');
});
