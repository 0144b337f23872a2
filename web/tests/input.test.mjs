// SPDX-License-Identifier: MIT
// The host layer's length rule in the browser module, on files sox writes from Debian's
// speech sample: complete files pass, files cut inside their audio or one byte short of
// it are refused in the tool's words, a container that declares no length shows only a
// partial last frame, a header that reaches past the bytes handed over asks for more,
// and a chunk size that once wrapped the walk ends under a time limit.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { Worker } from 'node:worker_threads';
import { SOUNDS, wasmAndTool } from './fixtures.mjs';

const { engine, tool, out } = await wasmAndTool();

// Front_Center.wav: 48000 Hz mono 16-bit; sox writes the other containers from it.
const source = `${SOUNDS}/Front_Center.wav`;
function sox(ext) {
  const path = `${out}/input-check.${ext}`;
  execFileSync('sox', [source, '-t', ext, path]);
  return new Uint8Array(readFileSync(path));
}
const check = (bytes, size = bytes.length) => engine.inputCheck(bytes, size);

test('complete files pass; cut ones are refused as the tool refuses them', () => {
  for (const ext of ['wav', 'aiff', 'au', 'w64', 'caf', 'nist', 'voc', 'wavpcm']) {
    const whole = sox(ext);
    const ok = check(whole);
    assert.equal(ok.refused, false, `${ext}: ${ok.message}`);
    assert.equal(ok.message, '', ext);
    // VOC's one sound block (type, 24-bit size) at 26 is followed by a terminator and
    // padding; in the others the audio ends the file.
    const end = ext === 'voc' ? 30 + (whole[27] | (whole[28] << 8) | (whole[29] << 16)) : whole.length;
    for (const cut of [Math.floor(whole.length / 2), end - 1]) {
      const r = check(whole.subarray(0, cut));
      assert.equal(r.refused, true, `${ext} cut at ${cut}`);
      assert.match(r.message, /^is truncated: its header declares /, ext);
      const path = `${out}/input-check-cut.${ext === 'wavpcm' ? 'wav' : ext}`;
      execFileSync('sh', ['-c', `head -c ${cut} "$0" > "$1"`, `${out}/input-check.${ext}`, path]);
      let stderr = '';
      try {
        execFileSync(tool, ['-q', '-y', path, `${out}/input-check-out.wav`], { stdio: 'pipe' });
      } catch (e) {
        stderr = String(e.stderr);
        assert.equal(e.status, 2);
      }
      // libsndfile refuses a cut CAF itself, before the rule speaks.
      if (ext !== 'caf') assert.ok(stderr.trim().endsWith(r.message), `${ext}: ${stderr} / ${r.message}`);
    }
  }
});

test('no declared length: only a partial last frame shows', () => {
  const whole = sox('ircam');
  assert.equal(check(whole).refused, false);
  const r = check(whole.subarray(0, whole.length - 1));
  assert.equal(r.refused, false);
  assert.equal(r.partialBytes, 1);
  assert.equal(r.message, 'warning: ends with a partial frame of 1 byte, dropped');
});

test('a header that reaches past the bytes given asks for more', () => {
  const whole = sox('wav');
  const r = check(whole.subarray(0, 20), whole.length);
  assert.equal(r.needMore, true);
  assert.equal(r.refused, false);
  assert.equal(check(whole.subarray(0, 4096), whole.length).needMore, false);
});

// The fuzzer's W64 whose chunk size wrapped the walk to a step of 0, in a worker thread:
// a hang there cannot block this one, and the time limit fails the test.
test('a W64 whose chunk size wraps ends with an error, not a hang', async () => {
  const w64 = readFileSync(new URL('../../fuzz/corpus/file/w64-fact-size-wraps-hang', import.meta.url)).subarray(1);
  const wasm = readFileSync(`${process.env.QV_WASM_BUILD}/web/site/quelvane.wasm`);
  const code = `
    const { parentPort, workerData } = require('node:worker_threads');
    import(workerData.engine).then(async ({ loadEngine }) => {
      const e = await loadEngine(workerData.wasm);
      parentPort.postMessage(e.inputCheck(workerData.w64, workerData.w64.length));
    });`;
  const worker = new Worker(code, {
    eval: true,
    workerData: { engine: new URL('../site/engine.mjs', import.meta.url).href, wasm, w64 },
  });
  let timer;
  const limit = new Promise((resolve) => { timer = setTimeout(() => resolve(null), 20000); });
  const r = await Promise.race([new Promise((resolve) => worker.once('message', resolve)), limit]);
  clearTimeout(timer);
  await worker.terminate();
  assert.ok(r, 'the length rule hung');
  assert.equal(r.refused, true);
  assert.match(r.message, /^is truncated or damaged: its W64 header runs past the end/);
});
