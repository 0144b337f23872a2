// SPDX-License-Identifier: MIT
// Loudness targets in Node.js: the page's search (target.mjs with quelvane.wasm: the host
// layer's search, passes on the in-memory samples, the host meter) against the native
// tool's --target on real recordings at several rates, mono and stereo, with and without
// a true-peak ceiling: the same step, the same trim to the report's two decimals, and
// the same samples byte for byte; an unreachable target gives the tool's reason.
//   QV_WASM_BUILD=build/wasm QV_TOOL=build/host/tools/quelvane/quelvane \
//   node --test web/tests/target.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { processToTarget } from '../site/target.mjs';
import { monoSpeech, readWav, stereoSpeech, wasmAndTool, writeWav } from './fixtures.mjs';

const { engine, tool, out } = await wasmAndTool();


const D = { gain: 6, lowCutHz: 250, clarity: 0, limiter: false, ceilingDbtp: -1, bypass: false };

// The tool on a WAV of `samples`; returns its target report and its output samples.
function viaTool(tag, samples, rate, channels, lufs, truePeak, opts = []) {
  const src = `${out}/${tag}.wav`;
  writeWav(src, samples, rate, channels);
  const args = ['-q', '-y', '--report', `${out}/${tag}-tool.json`, '--target', String(lufs), ...opts];
  if (truePeak != null) args.push('--true-peak', String(truePeak));
  execFileSync(tool, [...args, src, `${out}/${tag}-tool.wav`]);
  return {
    target: JSON.parse(readFileSync(`${out}/${tag}-tool.json`, 'utf8')).target,
    samples: readWav(`${out}/${tag}-tool.wav`).samples,
  };
}

// The recordings are 48000 Hz; labelled at another rate they are the same samples.
const cases = [
  { tag: 'mono-48000', rate: 48000, channels: 1, samples: monoSpeech(), lufs: -16, truePeak: null },
  { tag: 'mono-16000-tp', rate: 16000, channels: 1, samples: monoSpeech(), lufs: -23, truePeak: -1 },
  { tag: 'stereo-44100-tp', rate: 44100, channels: 2, samples: stereoSpeech(), lufs: -14, truePeak: -1 },
  { tag: 'stereo-22050', rate: 22050, channels: 2, samples: stereoSpeech(), lufs: -20, truePeak: null,
    settings: { lowCutHz: 400, clarity: 3 }, opts: ['-l', '400', '-c', '3'] },
  { tag: 'stereo-8000-tp3', rate: 8000, channels: 2, samples: stereoSpeech(), lufs: -18, truePeak: -3 },
  // 21 dB down: an input gain before the engine, then the limiter.
  { tag: 'quiet-mono-48000-tp', rate: 48000, channels: 1,
    samples: Int16Array.from(monoSpeech(), (v) => Math.round(v * 0.089)), lufs: -16, truePeak: -1 },
];

for (const c of cases) {
  test(`target ${c.lufs} LUFS equals the tool's --target: ${c.tag}`, () => {
    const want = viaTool(`target-${c.tag}`, c.samples, c.rate, c.channels, c.lufs, c.truePeak, c.opts);
    const settings = { ...D, ...c.settings, limiter: c.truePeak != null, ceilingDbtp: c.truePeak ?? -1 };
    const got = processToTarget(engine, c.samples, c.rate, c.channels, settings, c.lufs);
    assert.equal(got.target.step, want.target.step);
    // As the report prints them: "%.2f", whose "-0.00" reads back as -0.
    const two = (v) => Number(v.toFixed(2));
    assert.equal(two(got.target.trimDb), want.target.trim_db);
    assert.equal(two(got.target.inputGainDb), want.target.input_gain_db);
    assert.equal(got.target.passes, want.target.passes);
    assert.equal(got.target.reached, want.target.reached);
    assert.ok(Buffer.compare(Buffer.from(got.output.buffer), Buffer.from(want.samples.buffer)) === 0,
      'the same samples as the tool');
    const reached = engine.measure(got.output, c.channels, c.rate).integratedLufs;
    assert.equal(reached.toFixed(2), want.target.reached_lufs.toFixed(2));
    if (want.target.reached) assert.ok(Math.abs(reached - c.lufs) <= 0.2);
    console.log(`${c.tag}: ${c.lufs} LUFS: step ${got.target.step}, trim ${got.target.trimDb.toFixed(2)} dB, ` +
      `reached ${reached.toFixed(2)} LUFS in ${got.target.passes} passes (tool: ${want.target.reached_lufs})`);
  });
}

test('an unreachable target gives the nearest result and the tool\'s reason; silence has none', () => {
  const samples = monoSpeech();
  const want = viaTool('target-unreachable', samples, 48000, 1, -5, null);
  const got = processToTarget(engine, samples, 48000, 1, D, -5);
  assert.equal(got.target.reached, false);
  assert.equal(got.target.why, want.target.why_not_closer);
  assert.equal(got.target.step, 9);
  assert.equal(got.target.trimDb, 0);
  assert.ok(Buffer.compare(Buffer.from(got.output.buffer), Buffer.from(want.samples.buffer)) === 0);

  const silent = processToTarget(engine, new Int16Array(2 * 48000), 48000, 2, D, -16);
  assert.equal(silent.target.reached, false);
  assert.match(silent.target.why, /./);
  assert.ok(silent.output.every((v) => v === 0));
});

test('a failing pass stops the search with its own error, and the engine works after it', () => {
  const samples = monoSpeech();
  assert.throws(() => engine.targetSearch(-16, false, 6, () => { throw new Error('pass failed here'); }),
    /pass failed here/);
  const r = processToTarget(engine, samples, 48000, 1, D, -16);
  assert.equal(r.target.reached, true);
});
