// SPDX-License-Identifier: MIT
// The page's processing thread: the engine (quelvane.wasm) runs here so that the page
// stays responsive on long files. Messages in: 'check' (a file's first bytes and size
// against the host layer's length rule), 'convert' (decoded float channels to
// interleaved 16-bit through the host layer, or where the first NaN or infinity is),
// 'nearest-rate' (the engine rate to resample to) and 'process' (a whole file through
// a fresh engine stream, or with `target` LUFS through the loudness-target search, then
// the loudness analysis). Every reply carries the request's id; the page ignores replies
// to requests it has since replaced.
import { firstNonFinite, loadEngine, processAll, toFullScale } from './engine.mjs';
import { analyse } from './loudness.mjs';
import { processToTarget } from './target.mjs';

const engine = loadEngine(new URL('./quelvane.wasm', import.meta.url));
// The page keeps no rate list or defaults of its own: the host layer's come with 'facts'.
engine.then(
  (e) => postMessage({ type: 'facts', rates: e.rates, defaults: e.defaults }),
  (err) => postMessage({ type: 'fatal', message: String(err.message ?? err) }));

function interleave(planar) {
  const channels = planar.length;
  const frames = planar[0].length;
  const out = new Float32Array(frames * channels);
  for (let c = 0; c < channels; c++) {
    const src = planar[c];
    for (let i = 0; i < frames; i++) out[i * channels + c] = src[i];
  }
  return out;
}

async function handle(msg) {
  const e = await engine;
  if (msg.type === 'check') {
    postMessage({ type: 'checked', id: msg.id, ...e.inputCheck(msg.head, msg.size) });
  } else if (msg.type === 'nearest-rate') {
    postMessage({ type: 'nearest-rate', id: msg.id, rate: e.nearestRate(msg.rate) });
  } else if (msg.type === 'convert') {
    const floats = interleave(msg.planar);
    const nonFinite = firstNonFinite(floats, msg.planar.length);
    if (nonFinite) {
      postMessage({ type: 'converted', id: msg.id, nonFinite });
      return;
    }
    // A source of at most 16 integer bits: each decoded float is one of its values.
    if (msg.bits) toFullScale(floats, msg.bits);
    const { samples, clipped } = e.toInt16(floats, msg.dither);
    postMessage({ type: 'converted', id: msg.id, samples, clipped }, [samples.buffer]);
  } else if (msg.type === 'process') {
    const { samples, rate, channels, settings, target } = msg;
    const t0 = performance.now();
    const options = {
      onProgress: (fraction) => postMessage({ type: 'progress', id: msg.id, fraction }),
    };
    const result = target == null
      ? processAll(e, samples, rate, channels, settings, options)
      : processToTarget(e, samples, rate, channels, settings, target, options);
    const seconds = (performance.now() - t0) / 1000;
    const analysis = {
      output: figures(e, result.output, channels, rate),
      input: msg.analyseInput ? figures(e, samples, channels, rate) : null,
    };
    if (result.target) result.target = e.confirmTarget(result.target, analysis.output.integratedLufs);
    postMessage(
      { type: 'done', id: msg.id, ...result, analysis, seconds },
      [result.output.buffer],
    );
  }
}

// The curves from the page's own meter; the figures from the host layer's, as the tool's.
function figures(e, samples, channels, rate) {
  return { ...analyse(samples, channels, rate), ...e.measure(samples, channels, rate) };
}

onmessage = (event) => {
  handle(event.data).catch((err) =>
    postMessage({ type: 'error', id: event.data.id, message: String(err.message ?? err) }));
};
postMessage({ type: 'ready' });
