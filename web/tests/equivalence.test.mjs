// SPDX-License-Identifier: MIT
// The WebAssembly build against the native one, in Node.js:
// - the long cross-build scenario gives the same lines, hash for hash;
// - the host layer's streaming output of real recordings equals the native output byte
//   for byte, both through the page's own JavaScript (engine.mjs with quelvane.wasm)
//   and through the same C program built for WASI.
//   QV_WASM_BUILD=build/wasm QV_NATIVE_BUILD=build/web-native node --test web/tests/equivalence.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { loadEngine, processAll } from '../site/engine.mjs';
import { monoSpeech, nativeOutput, rawBytes, stereoSpeech } from './fixtures.mjs';

const wasmBuild = process.env.QV_WASM_BUILD;
const nativeBuild = process.env.QV_NATIVE_BUILD;
const out = process.env.QV_OUT ?? 'build/web-test';
if (!wasmBuild || !nativeBuild) throw new Error('set QV_WASM_BUILD and QV_NATIVE_BUILD');
mkdirSync(out, { recursive: true });
const runWasi = fileURLToPath(new URL('../node/run-wasi.mjs', import.meta.url));
const wasi = (program, args) =>
  execFileSync(process.execPath, ['--no-warnings', runWasi, program, ...args], { maxBuffer: 1 << 26 });

// The scenario sits with the tools when a build has them, else in web/.
const scenarioIn = (build, suffix) =>
  [`${build}/tools/scenario/zq_scenario${suffix}`, `${build}/web/scenario/zq_scenario${suffix}`]
    .find((p) => existsSync(p));

test('scenario: WebAssembly in Node.js gives the x86-64 hashes', () => {
  const scenario = 'tools/scenario/zq_scenario';
  const native = execFileSync(scenarioIn(nativeBuild, ''), { maxBuffer: 1 << 26 }).toString();
  const web = wasi(scenarioIn(wasmBuild, '.wasm'), []).toString();
  const nl = native.trim().split('\n');
  const wl = web.trim().split('\n');
  assert.equal(wl.length, nl.length);
  for (let i = 0; i < nl.length; i++) assert.equal(wl[i], nl[i], `${scenario}: line ${i + 1}`);
  console.log(`scenario wasm32: identical to x86-64: ${wl.at(-1)}`);
});

const stereo = stereoSpeech();
const mono = monoSpeech();
const D = { gain: 6, lowCutHz: 250, clarity: 0, limiter: false, ceilingDbtp: -1, bypass: false };
const cases = [
  { tag: 'defaults', samples: stereo, rate: 48000, channels: 2, s: D },
  { tag: 'ceiling', samples: stereo, rate: 44100, channels: 2, s: { ...D, gain: -3, lowCutHz: 500, clarity: 6 } },
  { tag: 'mono', samples: mono, rate: 16000, channels: 1, s: { ...D, gain: 9, lowCutHz: 200, clarity: 2 } },
  { tag: 'limiter', samples: stereo, rate: 48000, channels: 2, s: { ...D, gain: 9, clarity: 4, limiter: true, ceilingDbtp: -2 } },
  { tag: 'bypass', samples: stereo, rate: 32000, channels: 2, s: { ...D, bypass: true } },
  // Shorter than the latency: the flush alone holds the output.
  { tag: 'short', samples: stereo.subarray(20000, 20200), rate: 48000, channels: 2, s: { ...D, clarity: 3 } },
  { tag: 'one-frame', samples: mono.subarray(5000, 5001), rate: 8000, channels: 1, s: D },
];

const engine = loadEngine(readFileSync(`${wasmBuild}/web/site/quelvane.wasm`));

for (const c of cases) {
  test(`streaming output equals native: ${c.tag}`, async () => {
    const e = await engine;
    const expected = nativeOutput(`${nativeBuild}/web/qvh_stream`, out, c.samples, c.rate, c.channels, c.s, c.tag);
    // The page's path: engine.mjs in 10 ms blocks (the native program uses 1000).
    const page = rawBytes(processAll(e, c.samples, c.rate, c.channels, c.s).output);
    assert.equal(page.length, expected.length);
    assert.ok(Buffer.compare(page, expected) === 0, 'engine.mjs output equals native');
    // The same C program built for WASI, 4096-frame blocks.
    const args = ['-r', c.rate, '-n', c.channels, '-g', c.s.gain, '-l', c.s.lowCutHz, '-c', c.s.clarity, '-k', 4096];
    if (c.s.limiter) args.push('-L', c.s.ceilingDbtp);
    if (c.s.bypass) args.push('-p');
    const wasmOut = `${out}/${c.tag}-wasm.raw`;
    wasi(`${wasmBuild}/web/qvh_stream.wasm`, [...args.map(String), `${out}/${c.tag}-in.raw`, wasmOut]);
    assert.ok(Buffer.compare(readFileSync(wasmOut), expected) === 0, 'qvh_stream.wasm output equals native');
    if (c.s.bypass) assert.ok(Buffer.compare(expected, rawBytes(c.samples)) === 0, 'bypass is exact');
    if (c.s.limiter) {
      const unlimited = rawBytes(processAll(e, c.samples, c.rate, c.channels, { ...c.s, limiter: false }).output);
      assert.ok(Buffer.compare(unlimited, expected) !== 0, 'the limiter acted on this material');
    }
  });
}

test('settings the engine refuses are reported, not processed', async () => {
  const e = await engine;
  assert.equal(e.check(48000, 2, D), null);
  assert.match(e.check(96000, 2, D), /rate/i);
  assert.match(e.check(48000, 3, D), /channel/i);
  assert.throws(() => e.stream(48000, 2, { ...D, lowCutHz: 275 }), /low/i);
});
