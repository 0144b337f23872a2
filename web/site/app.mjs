// SPDX-License-Identifier: MIT
// The page: reads a file, decodes it in the browser at its own rate, has the worker
// convert and process it, draws what happened and plays before and after. The state
// of the page is in document.body.dataset.state: empty, loading, processing, done or
// error, and dataset.settings names the settings of the result shown (the browser test
// waits on them); dataset.target holds the loudness-target result shown, if any.
import { encodeWav, probe, readPcm16 } from './audiofile.mjs';
import { drawGains, drawLoudness, drawWaveform } from './charts.mjs';

const $ = (id) => document.getElementById(id);
// "8000, 11025, ... and 48000".
const rateList = (rates) => [...rates].sort((a, b) => a - b).join(', ').replace(/, (\d+)$/, ' and $1');

const state = {
  name: '',
  bytes: null, // the file's bytes, kept for a resample
  input: null, // { samples: Int16Array, rate, channels }
  inputAnalysis: null,
  result: null,
  settingsUsed: null,
  job: 0,
  load: 0, // the file being read; a newer file makes an older read give up
  running: false, // a processing request is with the worker
  again: false, // settings changed meanwhile: process once more when it returns
  decoded: null, // { deep } for a file the browser decoded, null for one read as is
  redo: null, // reads the current file again (after a change of dither)
};

// ---- The worker --------------------------------------------------------------

const worker = new Worker(new URL('./worker.mjs', import.meta.url), { type: 'module' });
const pending = new Map();
// The host layer's rates and defaults, from the worker once the engine is loaded.
let gotFacts;
const facts = new Promise((resolve) => { gotFacts = resolve; });
worker.onmessage = ({ data }) => {
  if (data.type === 'facts') {
    gotFacts(data);
    return;
  }
  if (data.type === 'fatal') {
    showMessage(`The engine could not be loaded: ${data.message}`);
    setState('error');
    return;
  }
  const p = pending.get(data.id);
  if (!p) return;
  if (data.type === 'progress') {
    p.onProgress?.(data.fraction);
    return;
  }
  pending.delete(data.id);
  if (data.type === 'error') p.reject(new Error(data.message));
  else p.resolve(data);
};
worker.onerror = (e) => {
  showMessage(`The processing thread failed: ${e.message || 'unknown error'}`);
  setState('error');
};

let nextId = 1;
function ask(message, transfer = [], onProgress = null) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, onProgress });
    worker.postMessage({ ...message, id }, transfer);
  });
}

// ---- Messages and state ---------------------------------------------------------

function setState(s) {
  document.body.dataset.state = s;
}

function showMessage(text, action = null) {
  $('message-text').textContent = text;
  const button = $('resample');
  button.hidden = !action;
  if (action) {
    button.textContent = action.label;
    button.onclick = action.run;
  }
  $('message').hidden = false;
}

function clearMessage() {
  $('message').hidden = true;
  $('resample').hidden = true;
}

function status(text) {
  $('status').textContent = text;
}

const fmtTime = (s) => {
  const m = Math.floor(s / 60);
  return `${m}:${(s - 60 * m).toFixed(1).padStart(4, '0')}`;
};
// One decimal with a true minus sign; -0.0 reads as 0.0.
const num = (v, digits = 1) => {
  const t = v.toFixed(digits);
  return Number(t) === 0 ? (0).toFixed(digits) : t.replace('-', '−');
};
const fmtSize = (n) =>
  n >= 1e9 ? `${num(n / 1e9)} GB` : n >= 1e6 ? `${num(n / 1e6)} MB` : `${Math.round(n / 1e3)} kB`;
const fmtDb = (v, unit) => (Number.isFinite(v) ? `${num(v)} ${unit}` : `−∞ ${unit}`);

// ---- Settings ---------------------------------------------------------------------

function gainText(g) {
  if (g > 0) return `boost +${g} dB`;
  if (g < 0) return `turn down toward −${-g} dBFS`;
  return 'no boost, no turn-down';
}

// A ceiling that is not a number is left out: the engine then takes its default.
function readSettings() {
  const ceiling = Number($('ceiling').value);
  return {
    gain: Number($('gain').value),
    lowCutHz: Number($('lowcut').value),
    clarity: Number($('clarity').value),
    limiter: $('limiter').checked,
    ...(Number.isFinite(ceiling) ? { ceilingDbtp: Math.min(0, Math.max(-20, ceiling)) } : {}),
    bypass: $('bypass').checked,
  };
}

// The loudness target in LUFS, or null when none is asked for.
function readTarget() {
  if (!$('target-on').checked) return null;
  const v = Number($('target').value);
  return Number.isFinite(v) && $('target').value !== '' ? Math.min(0, Math.max(-70, v)) : -16;
}

function showSettings() {
  const s = readSettings();
  $('gain-text').textContent = gainText(s.gain);
  $('clarity-text').textContent = s.clarity ? String(s.clarity) : 'off';
  $('ceiling').disabled = !s.limiter;
  $('target').disabled = !$('target-on').checked;
}

let debounce = 0;
function settingsChanged() {
  showSettings();
  clearTimeout(debounce);
  if (state.input) debounce = setTimeout(processInput, 150);
}
for (const id of ['gain', 'clarity']) $(id).addEventListener('input', settingsChanged);
for (const id of ['lowcut', 'limiter', 'bypass', 'ceiling', 'target-on', 'target']) {
  $(id).addEventListener('change', settingsChanged);
}

// ---- Reading a file -----------------------------------------------------------------

async function decodeAt(bytes, rate) {
  const ctx = new OfflineAudioContext({ numberOfChannels: 1, length: 1, sampleRate: rate });
  return ctx.decodeAudioData(bytes.slice(0));
}

const notAudio = (name) => `“${name}” is not an audio file this browser can decode.`;
const tooManyChannels = (name, n) =>
  `“${name}” has ${n} channels. The engine processes mono and stereo audio only.`;

// Whether a decoded source is deeper than 16 bits, lossy or resampled: the tool dithers
// those on the way to 16 bits and leaves 16-bit (and 8-bit) sources exact.
function deepSource(info, resampled) {
  if (resampled || !info) return true;
  if (info.kind === 'wav' || info.kind === 'flac') return info.bits > 16;
  return true; // lossy codecs
}

// The integer bits of a source of at most 16 (FLAC, PCM WAV) read at its own rate, whose
// decoded floats each hold one of its values; 0 for any other.
function integerBits(info, resampled) {
  if (resampled || !info || !(info.bits <= 16)) return 0;
  return info.kind === 'flac' || (info.kind === 'wav' && info.tag === 1) ? info.bits : 0;
}

// Decoded float channels to 16-bit through the host layer, in the worker.
async function useDecoded(buffer, note, load, deep, bits = 0) {
  if (load !== state.load) return;
  if (buffer.numberOfChannels > 2) {
    showMessage(tooManyChannels(state.name, buffer.numberOfChannels));
    setState('error');
    return;
  }
  const planar = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) planar.push(buffer.getChannelData(c).slice());
  const dither = deep && $('dither').checked;
  const { samples, clipped, nonFinite } =
    await ask({ type: 'convert', planar, dither, bits }, planar.map((p) => p.buffer));
  if (load !== state.load) return;
  if (nonFinite) {
    // As the tool: a NaN or an infinity has no 16-bit value, so the file is refused.
    const { frame, channel, nan } = nonFinite;
    showMessage(`“${state.name}” has ${nan ? 'a NaN' : 'an infinite'} sample at frame ${frame}` +
      `${buffer.numberOfChannels > 1 ? ` (channel ${channel + 1})` : ''}. ` +
      'Such a sample has no 16-bit value, so the file is not processed.');
    status('Choose another file.');
    setState('error');
    return;
  }
  state.decoded = { deep };
  const how = dither ? 'dithered to 16 bits' : 'rounded to 16 bits';
  const extra = clipped ? `, ${clipped} samples clipped` : '';
  setInput(samples, buffer.sampleRate, buffer.numberOfChannels, `${note}, ${how}${extra}`);
}

// The host layer's length rule (the tool's): a file whose header declares more audio than
// it holds is refused before decoding, whichever decoder would read it. The first MiB
// holds any usual header; a longer one is checked again on the whole file.
async function checkLength(bytes) {
  const all = new Uint8Array(bytes);
  let check = await ask({ type: 'check', head: all.slice(0, 1 << 20), size: all.length });
  if (check.needMore) check = await ask({ type: 'check', head: all.slice(), size: all.length });
  return check;
}

async function loadFile(file) {
  clearTimeout(debounce);
  clearMessage();
  player.stop();
  state.job++;
  const load = ++state.load;
  state.name = file.name;
  $('file-info').textContent = file.name;
  state.input = state.result = state.inputAnalysis = null;
  enableOutput(false);
  drawAll();
  setState('loading');
  status(`Reading “${file.name}”…`);
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch (err) {
    // The page holds the whole file in memory; a browser refuses a file larger than it
    // reads into one buffer (Chromium: a 3 GB file fails with NotReadableError).
    if (load !== state.load) return;
    // The browser's own text for this speaks of permissions: its name says enough.
    showMessage(`“${file.name}” (${fmtSize(file.size)}) could not be read into memory ` +
      `(${err.name || err}). The page holds the whole file in memory; ` +
      'the quelvane tool processes files of any length.');
    status('Choose another file.');
    setState('error');
    return;
  }
  if (load !== state.load) return;
  state.bytes = bytes;
  state.decoded = null;
  state.redo = () => loadFile(file);
  const check = await checkLength(bytes);
  if (load !== state.load) return;
  if (check.refused) {
    showMessage(`“${file.name}” ${check.message}.`);
    status('Choose another file.');
    setState('error');
    return;
  }
  const info = probe(bytes);
  if (info && info.channels !== 1 && info.channels !== 2) {
    showMessage(tooManyChannels(file.name, info.channels));
    status('Choose another file.');
    setState('error');
    return;
  }
  const { rates } = await facts;
  if (load !== state.load) return;
  if (info && !rates.includes(info.rate)) {
    const { rate: to } = await ask({ type: 'nearest-rate', rate: info.rate });
    if (load !== state.load) return;
    showMessage(
      `“${file.name}” is at ${info.rate} Hz, a rate the engine does not run at (it runs at ` +
        `${rateList(rates)} Hz). The nearest is ${to} Hz.`,
      { label: `Resample to ${to} Hz`, run: () => resampleTo(to) },
    );
    status('Resample the file, or choose another.');
    setState('error');
    return;
  }
  try {
    if (info?.pcm16) {
      setInput(readPcm16(new Uint8Array(bytes), info), info.rate, info.channels, '16-bit PCM WAV, read as is');
      return;
    }
    // The file's own rate when its header gave it; otherwise 48000 Hz, said so.
    const rate = info?.rate ?? 48000;
    const buffer = await decodeAt(bytes, rate);
    await useDecoded(buffer, info ? `decoded ${info.kind}` : 'decoded; its rate was not known, decoded at 48000 Hz',
      load, deepSource(info, false), integerBits(info, false));
  } catch (err) {
    if (load !== state.load) return;
    showMessage(notAudio(file.name));
    status('Choose another file.');
    setState('error');
  }
}

async function resampleTo(rate) {
  const load = state.load;
  state.redo = () => resampleTo(rate);
  clearMessage();
  setState('loading');
  status(`Resampling to ${rate} Hz…`);
  try {
    const buffer = await decodeAt(state.bytes, rate);
    await useDecoded(buffer, `resampled by the browser to ${rate} Hz`, load, true);
  } catch (err) {
    if (load !== state.load) return;
    showMessage(notAudio(state.name));
    setState('error');
  }
}

function setInput(samples, rate, channels, note) {
  if (samples.length === 0) {
    showMessage(`“${state.name}” holds no samples.`);
    status('Choose another file.');
    setState('error');
    return;
  }
  state.input = { samples, rate, channels };
  const seconds = samples.length / channels / rate;
  $('file-info').textContent =
    `${state.name}: ${rate} Hz, ${channels === 1 ? 'mono' : 'stereo'}, ${fmtTime(seconds)} (${note}).`;
  $('seek').max = seconds.toFixed(1);
  player.setInput(samples, rate, channels);
  showTransport();
  processInput();
}

// A change of dither converts a decoded file again (a WAV read as is has none).
$('dither').addEventListener('change', () => {
  if (state.decoded?.deep && state.redo) state.redo();
});

// ---- Processing ---------------------------------------------------------------------

async function processInput() {
  if (!state.input) return;
  // The worker finishes a file before it reads the next message: rather than queue a
  // run for every step of a slider, run once more with the latest settings.
  if (state.running) {
    state.again = true;
    return;
  }
  state.running = true;
  state.again = false;
  const job = ++state.job;
  const settings = readSettings();
  // Bypass leaves nothing to aim: the engine's output is its input.
  const target = settings.bypass ? null : readTarget();
  const { samples, rate, channels } = state.input;
  setState('processing');
  status(target == null ? 'Processing…' : `Searching for ${num(target)} LUFS…`);
  let reply;
  try {
    reply = await ask(
      { type: 'process', samples, rate, channels, settings, target,
        analyseInput: !state.inputAnalysis },
      [],
      (f) => job === state.job && status(`Processing… ${Math.round(100 * f)} %`),
    );
  } catch (err) {
    state.running = false;
    if (state.again) return processInput();
    if (job !== state.job) return;
    showMessage(`Processing failed: ${err.message}`);
    setState('error');
    return;
  }
  state.running = false;
  if (state.again) return processInput();
  if (job !== state.job) return; // another file was loaded meanwhile
  if (reply.analysis.input) state.inputAnalysis = reply.analysis.input;
  state.result = { ...reply, outputAnalysis: reply.analysis.output };
  state.settingsUsed = settings;
  const seconds = samples.length / channels / rate;
  status(
    `Processed ${fmtTime(seconds)} in ${reply.seconds.toFixed(2)} s ` +
      `(${Math.round(seconds / Math.max(reply.seconds, 1e-3))}× real time), ` +
      `latency ${reply.latency} frames (${((1000 * reply.latency) / rate).toFixed(1)} ms).`,
  );
  showFigures();
  showTarget(reply.target ?? null);
  player.setOutput(reply.output);
  enableOutput(true);
  showTransport();
  drawAll();
  // What the shown result was made with, for anyone checking the page from outside.
  document.body.dataset.settings = JSON.stringify(settings);
  setState('done');
}

function showTarget(t) {
  const p = $('target-text');
  if (!t) {
    p.hidden = true;
    p.textContent = '';
    delete document.body.dataset.target;
    return;
  }
  const got = state.result.outputAnalysis.integratedLufs;
  const trim = `${t.trimDb > 0.0049 ? '+' : ''}${num(t.trimDb, 2)} dB`;
  const gain = t.inputGainDb > 0 ? `, input gain +${num(t.inputGainDb, 2)} dB` : '';
  p.textContent =
    `Target ${num(t.lufs)} LUFS: gain step ${t.step > 0 ? '+' : ''}${t.step}${gain}, trim ${trim}, ` +
    `reached ${fmtDb(got, 'LUFS')} (${t.passes} passes).` + (t.reached ? '' : ` ${t.why}.`);
  p.classList.toggle('missed', !t.reached);
  p.hidden = false;
  document.body.dataset.target = JSON.stringify({
    lufs: t.lufs, step: t.step, inputGainDb: t.inputGainDb, trimDb: t.trimDb, reachedLufs: got,
    reached: t.reached,
    why: t.why, passes: t.passes, limiter: state.settingsUsed.limiter,
  });
}

// Lowest and highest finite value; [Infinity, -Infinity] when there is none (a file
// shorter than one engine frame: no frame ran, the gains never left 0, -inf dB).
function range(a) {
  let lo = Infinity, hi = -Infinity;
  for (const v of a) {
    if (!Number.isFinite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return [lo, hi];
}

function showFigures() {
  const a = state.inputAnalysis;
  const b = state.result.outputAnalysis;
  $('in-lufs').textContent = fmtDb(a.integratedLufs, 'LUFS');
  $('out-lufs').textContent = fmtDb(b.integratedLufs, 'LUFS');
  $('in-st').textContent = fmtDb(a.maxShortTermLufs, 'LUFS');
  $('out-st').textContent = fmtDb(b.maxShortTermLufs, 'LUFS');
  $('in-peak').textContent = fmtDb(a.samplePeakDb, 'dBFS');
  $('out-peak').textContent = fmtDb(b.samplePeakDb, 'dBFS');
  $('in-tp').textContent = fmtDb(a.truePeakDb, 'dBTP');
  $('out-tp').textContent = fmtDb(b.truePeakDb, 'dBTP');
  const change = (x, y, unit) => {
    const d = y - x;
    return Number.isFinite(d) ? `${d > 0.049 ? '+' : ''}${num(d)} ${unit}` : '–';
  };
  $('d-lufs').textContent = change(a.integratedLufs, b.integratedLufs, 'LU');
  $('d-st').textContent = change(a.maxShortTermLufs, b.maxShortTermLufs, 'LU');
  $('d-peak').textContent = change(a.samplePeakDb, b.samplePeakDb, 'dB');
  $('d-tp').textContent = change(a.truePeakDb, b.truePeakDb, 'dB');
  const { gains, limiterMinGainDb } = state.result;
  const [p0, p1] = range(gains.peak);
  const [r0, r1] = range(gains.rms);
  const lim = state.settingsUsed.limiter
    ? `limiter deepest ${num(limiterMinGainDb)} dB`
    : 'limiter off';
  // The pictures' text for screen readers.
  $('wave').setAttribute('aria-label',
    `Waveform before and after: sample peaks ${fmtDb(a.samplePeakDb, 'dBFS')} and ${fmtDb(b.samplePeakDb, 'dBFS')}`);
  $('loud').setAttribute('aria-label',
    `Short-term loudness over time: at most ${fmtDb(a.maxShortTermLufs, 'LUFS')} before, ` +
      `${fmtDb(b.maxShortTermLufs, 'LUFS')} after`);
  $('gains-text').textContent = state.settingsUsed.bypass
    ? 'Bypass: the engine passed the audio through unchanged.'
    : !(p0 <= p1)
    ? 'Applied gains: none measured; the file is shorter than one engine frame (10 ms).'
    : `Applied gains: peak compressor ${num(p0)} to ${num(p1)} dB, ` +
      `RMS compressor ${num(r0)} to ${num(r1)} dB, ${lim}.`;
  $('gains').setAttribute('aria-label', $('gains-text').textContent);
}

// ---- Pictures -------------------------------------------------------------------------

function drawAll() {
  const input = state.input;
  const seconds = input ? input.samples.length / input.channels / input.rate : 1;
  const fraction = input ? player.position() / seconds : null;
  const out = state.result?.output ?? null;
  drawWaveform($('wave'), input, out, input?.channels ?? 1, fraction);
  drawLoudness($('loud'), state.inputAnalysis, state.result?.outputAnalysis, seconds, fraction);
  drawGains($('gains'), state.result, input?.rate ?? 48000, seconds, !!state.settingsUsed?.limiter, fraction);
}
window.addEventListener('resize', () => drawAll());

$('wave').addEventListener('click', (e) => {
  if (!state.input) return;
  const r = e.currentTarget.getBoundingClientRect();
  const left = 44;
  const f = Math.min(1, Math.max(0, (e.clientX - r.left - left) / (r.width - left)));
  player.seek(f * player.duration());
});

// ---- Playback: before and after in step, switched at the same position -------------

class Player {
  constructor() {
    this.ctx = null;
    this.buffers = { a: null, b: null };
    this.which = 'b';
    this.nodes = null;
    this.offset = 0;
    this.startedAt = 0;
  }

  toBuffer(samples, rate, channels) {
    const frames = samples.length / channels;
    const buf = new AudioBuffer({ numberOfChannels: channels, length: Math.max(1, frames), sampleRate: rate });
    for (let c = 0; c < channels; c++) {
      const d = buf.getChannelData(c);
      for (let i = 0; i < frames; i++) d[i] = samples[i * channels + c] / 32768;
    }
    return buf;
  }

  setInput(samples, rate, channels) {
    this.stop();
    this.offset = 0;
    this.rate = rate;
    this.channels = channels;
    this.buffers = { a: this.toBuffer(samples, rate, channels), b: null };
  }

  setOutput(samples) {
    const at = this.position();
    const playing = this.playing();
    this.stopNodes();
    this.buffers.b = this.toBuffer(samples, this.rate, this.channels);
    if (playing) this.start(at);
  }

  duration() {
    return this.buffers.a ? this.buffers.a.duration : 0;
  }

  playing() {
    return this.nodes !== null;
  }

  position() {
    if (!this.nodes) return this.offset;
    return Math.min(this.duration(), this.offset + this.ctx.currentTime - this.startedAt);
  }

  start(at) {
    if (!this.buffers.a || !this.buffers.b) return;
    if (at >= this.duration() - 0.01) at = 0;
    // Made on the first Play, a user gesture, so the browser lets it start.
    this.ctx ??= new AudioContext();
    const ctx = this.ctx;
    ctx.resume();
    // Both signals run all the time; the switch only moves the gains, so A and B stay
    // at the same position to the sample.
    const when = ctx.currentTime + 0.03;
    const nodes = {};
    for (const k of ['a', 'b']) {
      const src = ctx.createBufferSource();
      src.buffer = this.buffers[k];
      const gain = ctx.createGain();
      gain.gain.value = k === this.which ? 1 : 0;
      src.connect(gain).connect(ctx.destination);
      src.start(when, at);
      nodes[k] = { src, gain };
    }
    nodes.b.src.onended = () => {
      if (this.nodes === nodes) {
        this.nodes = null;
        this.offset = 0;
        showTransport();
      }
    };
    this.nodes = nodes;
    this.offset = at;
    this.startedAt = when;
    showTransport();
  }

  stopNodes() {
    if (!this.nodes) return;
    const n = this.nodes;
    this.nodes = null;
    for (const k of ['a', 'b']) {
      n[k].src.onended = null;
      n[k].src.stop();
      n[k].src.disconnect();
    }
  }

  pause() {
    this.offset = this.position();
    this.stopNodes();
    showTransport();
  }

  stop() {
    this.stopNodes();
    this.offset = 0;
    showTransport();
  }

  toggle() {
    if (this.playing()) this.pause();
    else this.start(this.offset);
  }

  seek(t) {
    const playing = this.playing();
    this.stopNodes();
    this.offset = Math.max(0, Math.min(t, this.duration()));
    if (playing) this.start(this.offset);
    showTransport();
  }

  select(which) {
    this.which = which;
    if (this.nodes) {
      const now = this.ctx.currentTime;
      this.nodes.a.gain.gain.setValueAtTime(which === 'a' ? 1 : 0, now);
      this.nodes.b.gain.gain.setValueAtTime(which === 'b' ? 1 : 0, now);
    }
    $(`ab-${which}`).checked = true;
  }
}

const player = new Player();

function showTransport() {
  const playing = player.playing();
  $('play').textContent = playing ? 'Pause' : 'Play';
  $('play').setAttribute('aria-pressed', String(playing));
  const pos = player.position();
  if (document.activeElement !== $('seek') || playing) $('seek').value = pos.toFixed(1);
  $('time').textContent = `${fmtTime(pos)} / ${fmtTime(player.duration())}`;
}

function enableOutput(on) {
  for (const id of ['play', 'ab-a', 'ab-b', 'seek', 'download']) $(id).disabled = !on;
}

$('play').addEventListener('click', () => player.toggle());
$('ab-a').addEventListener('change', () => player.select('a'));
$('ab-b').addEventListener('change', () => player.select('b'));
$('seek').addEventListener('input', () => player.seek(Number($('seek').value)));

let lastFrame = 0;
function tick(now) {
  if (player.playing() && now - lastFrame > 50) {
    lastFrame = now;
    showTransport();
    drawAll();
  }
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const t = e.target;
  const typing = t instanceof HTMLSelectElement ||
    (t instanceof HTMLInputElement && ['number', 'text', 'file'].includes(t.type));
  if (typing || !state.result) return;
  const buttonLike = t instanceof HTMLButtonElement ||
    (t instanceof HTMLInputElement && ['checkbox', 'radio'].includes(t.type));
  if (e.key === ' ' && !buttonLike) {
    e.preventDefault();
    player.toggle();
  } else if (e.key === 'a' || e.key === 'A') {
    player.select('a');
  } else if (e.key === 'b' || e.key === 'B') {
    player.select('b');
  }
});

// ---- Download -------------------------------------------------------------------------

$('download').addEventListener('click', () => {
  if (!state.result) return;
  const { rate, channels } = state.input;
  const blob = new Blob([encodeWav(state.result.output, rate, channels)], { type: 'audio/wav' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = `${state.name.replace(/\.[^.]*$/, '') || 'audio'}-quelvane.wav`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
});

// ---- File input and drop ----------------------------------------------------------------

$('file').addEventListener('change', (e) => {
  const f = e.target.files[0];
  if (f) loadFile(f);
});
const drop = $('drop');
for (const ev of ['dragenter', 'dragover']) {
  drop.addEventListener(ev, (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
}
for (const ev of ['dragleave', 'drop']) drop.addEventListener(ev, () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  const f = e.dataTransfer.files[0];
  if (f) loadFile(f);
});
// A file dropped anywhere else would make the browser navigate away from the page.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());

showSettings();
showTransport();
drawAll();
