// SPDX-License-Identifier: MIT
// The page's processing thread: the engine (quelvane.wasm) runs here so that the page
// stays responsive on long files. Messages in: 'convert' (decoded float channels to
// interleaved 16-bit through the host layer) and 'process' (a whole file through a
// fresh engine stream, then the loudness analysis). Every reply carries the request's
// id; the page ignores replies to requests it has since replaced.
import { loadEngine, processAll } from './engine.mjs';
import { analyse } from './loudness.mjs';

const engine = loadEngine(new URL('./quelvane.wasm', import.meta.url));
engine.catch((err) => postMessage({ type: 'fatal', message: String(err.message ?? err) }));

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
  if (msg.type === 'convert') {
    const { samples, clipped } = e.toInt16(interleave(msg.planar), msg.dither);
    postMessage({ type: 'converted', id: msg.id, samples, clipped }, [samples.buffer]);
  } else if (msg.type === 'process') {
    const { samples, rate, channels, settings } = msg;
    const t0 = performance.now();
    const result = processAll(e, samples, rate, channels, settings, {
      onProgress: (fraction) => postMessage({ type: 'progress', id: msg.id, fraction }),
    });
    const seconds = (performance.now() - t0) / 1000;
    const analysis = {
      output: analyse(result.output, channels, rate),
      input: msg.analyseInput ? analyse(samples, channels, rate) : null,
    };
    postMessage(
      { type: 'done', id: msg.id, ...result, analysis, seconds },
      [result.output.buffer],
    );
  }
}

onmessage = (event) => {
  handle(event.data).catch((err) =>
    postMessage({ type: 'error', id: event.data.id, message: String(err.message ?? err) }));
};
postMessage({ type: 'ready' });
