// SPDX-License-Identifier: MIT
// The engine in WebAssembly: loads quelvane.wasm (the engine and the host layer, built
// by the wasm preset) and wraps the host layer's streaming calls. Used the same way by
// the page's worker and by the Node.js checks, so both run exactly this code. No sample
// is changed here: conversion, re-framing, latency and the limiter are the host layer's,
// and so are the rates and the defaults (engine.rates, engine.defaults).

// The module's one import is the loudness-target pass (quelvane.target_pass), answered
// by the engine's current search. Should a build of the C library leave another import
// behind, it is answered with "not supported" rather than failing to instantiate.
function moduleImports(module, holder) {
  const imports = {};
  for (const imp of WebAssembly.Module.imports(module)) {
    if (imp.kind !== 'function') continue;
    imports[imp.module] ??= {};
    imports[imp.module][imp.name] = () => 52; // ENOSYS
  }
  imports.quelvane = {
    target_pass: (step, gainDb, trimDb, figures) => holder.pass(step, gainDb, trimDb, figures),
  };
  return imports;
}

// source: a URL (fetched), the module's bytes, or a compiled WebAssembly.Module.
export async function loadEngine(source) {
  let module;
  if (source instanceof WebAssembly.Module) {
    module = source;
  } else if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    module = await WebAssembly.compile(source);
  } else {
    const response = await fetch(source);
    if (!response.ok) throw new Error(`cannot load ${source}: HTTP ${response.status}`);
    module = await WebAssembly.compile(await response.arrayBuffer());
  }
  const holder = { pass: () => NaN };
  const instance = await WebAssembly.instantiate(module, moduleImports(module, holder));
  const engine = new Engine(instance.exports);
  engine.holder = holder;
  return engine;
}

export class EngineError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function settingArgs(s) {
  return [
    s.gain | 0,
    s.lowCutHz | 0,
    s.clarity | 0,
    s.bypass ? 1 : 0,
    s.limiter ? 1 : 0,
    Number(s.ceilingDbtp),
  ];
}

export class Engine {
  constructor(exports) {
    this.x = exports;
    if (typeof exports._initialize === 'function') exports._initialize();
    const p = exports.qvw_alloc(8 * 6);
    if (!p) throw new EngineError(-2, 'not enough memory for the engine');
    try {
      const at = exports.qvw_rates(p);
      this.rates = Object.freeze([...new Int32Array(this.memory, at, new Int32Array(this.memory, p, 1)[0])]);
      exports.qvw_defaults(p);
      const d = new Float64Array(this.memory, p, 6);
      this.defaults = Object.freeze({
        gain: d[0],
        lowCutHz: d[1],
        clarity: d[2],
        bypass: d[3] !== 0,
        limiter: d[4] !== 0,
        ceilingDbtp: d[5],
      });
    } finally {
      exports.qvw_free(p);
    }
  }

  // The engine rate nearest to `rate` (ties go to the higher rate, which loses less).
  nearestRate(rate) {
    return this.x.qvw_nearest_rate(Number(rate));
  }

  get memory() {
    return this.x.memory.buffer;
  }

  // The module's NUL-terminated string at p.
  cString(p) {
    const bytes = new Uint8Array(this.memory, p);
    let n = 0;
    while (bytes[n] !== 0) n++;
    return new TextDecoder().decode(bytes.subarray(0, n));
  }

  strerror(code) {
    return this.cString(this.x.qvw_strerror(code));
  }

  // Error text for settings at `rate` with `channels`, or null when they are valid.
  check(rate, channels, settings) {
    const [g, l, c, b, lim, ceil] = settingArgs({ ...this.defaults, ...settings });
    const code = this.x.qvw_check(rate, channels, g, l, c, b, lim, ceil);
    return code === 0 ? null : this.strerror(code);
  }

  // A fresh stream: one engine instance for one run through a file.
  stream(rate, channels, settings, blockFrames = 4096) {
    return new Stream(this, rate, channels, { ...this.defaults, ...settings }, blockFrames);
  }

  // Float samples (interleaved, full scale +-1) to 16-bit through the host layer's
  // conversion, with its TPDF dither (the tool's seed) when `dither`, in pieces so that
  // a long file needs little module memory. Returns { samples, clipped }.
  toInt16(floats, dither = false) {
    const piece = 1 << 18;
    const pin = this.x.qvw_alloc(4 * piece);
    const pout = this.x.qvw_alloc(2 * piece);
    const pd = this.x.qvw_dither_new(dither ? 1 : 0);
    if (!pin || !pout || !pd) throw new EngineError(-2, 'not enough memory for the conversion');
    const samples = new Int16Array(floats.length);
    let clipped = 0;
    try {
      for (let at = 0; at < floats.length; at += piece) {
        const n = Math.min(piece, floats.length - at);
        new Float32Array(this.memory, pin, n).set(floats.subarray(at, at + n));
        clipped += this.x.qvw_f32_to_i16(pin, pout, n, pd);
        samples.set(new Int16Array(this.memory, pout, n), at);
      }
      return { samples, clipped };
    } finally {
      this.x.qvw_free(pd);
      this.x.qvw_free(pout);
      this.x.qvw_free(pin);
    }
  }
}

// The first NaN or infinity in interleaved floats, as { frame, channel, nan } (frame
// and channel counted from 0), or null. Such a sample has no 16-bit value; the tool
// refuses a file that holds one, and so does the page.
export function firstNonFinite(floats, channels) {
  for (let i = 0; i < floats.length; i++) {
    const x = floats[i];
    if (x - x !== 0) return { frame: Math.floor(i / channels), channel: i % channels, nan: x !== x };
  }
  return null;
}

// Decoders scale a b-bit integer sample v (b <= 16) to float in one of two ways: v / 2^(b-1)
// throughout, the host layer's full scale, or v / 2^(b-1) below zero and v / (2^(b-1) - 1)
// above, so that the largest value reads as 1.0 (Chromium). Read at the host layer's
// scale, the second form puts positive samples from 2^(b-2) up one step high and the
// largest beyond full scale. Floats of the second form are put back at v / 2^(b-1) here,
// in place, so that every sample reaches the host layer's conversion as its own value.
// The form shows in the file: a positive sample that is not a multiple of 2^-(b-1) (or
// is 1.0) occurs only in the second.
export function toFullScale(floats, bits) {
  const neg = 2 ** (bits - 1);
  const pos = neg - 1;
  let second = false;
  for (let i = 0; i < floats.length && !second; i++) {
    const y = floats[i] * neg;
    second = floats[i] > 0 && (y > pos || y !== Math.round(y));
  }
  if (!second) return floats;
  for (let i = 0; i < floats.length; i++) {
    const x = floats[i];
    const v = x > 0 ? Math.min(pos, Math.round(x * pos)) : Math.max(-neg, Math.round(x * neg));
    floats[i] = v / neg; // exact: an integer over a power of two
  }
  return floats;
}
Object.assign(Engine.prototype, {
  // The host layer's length rule on a file's first bytes (`head`, a Uint8Array) and its
  // size: { refused, message, declaredFrames, presentFrames, partialBytes, needMore }.
  // message is the reason to refuse, the warning for a dropped partial frame, or ''.
  // needMore: the header reaches past `head`; check again with more of the file.
  inputCheck(head, fileSize) {
    const x = this.x;
    const pin = x.qvw_alloc(Math.max(1, head.length));
    const pout = x.qvw_alloc(8 * 6);
    if (!pin || !pout) throw new EngineError(-2, 'not enough memory for the file check');
    try {
      new Uint8Array(this.memory, pin, head.length).set(head);
      x.qvw_input_check(pin, head.length, fileSize, pout);
      const o = new Float64Array(this.memory, pout, 6);
      const needMore = o[0] === 2 && o[5] >= head.length && head.length < fileSize;
      return {
        refused: o[1] !== 0 && !needMore,
        message: this.cString(x.qvw_input_why()),
        declaredFrames: o[2],
        presentFrames: o[3],
        partialBytes: o[4],
        needMore,
      };
    } finally {
      x.qvw_free(pout);
      x.qvw_free(pin);
    }
  },
});

// Why a target result is not within 0.2 LU of the target (the host layer's statuses).
export const TARGET_STATUS = ['reached', 'too loud without the limiter', 'too loud', 'silent', 'missed',
  'no loudness'];

Object.assign(Engine.prototype, {
  // The host layer's loudness-target search. pass(step, inputGainDb, trimDb) runs the
  // whole programme at that gain step, input gain (before the engine) and trim and
  // returns the output's integrated loudness (-Infinity for silence), or { lufs,
  // limiterDb, inputPeakDbfs, seconds } with the limiter's deepest reduction, the
  // input's sample peak and its length, which let the search amplify further (an input
  // gain is asked for only with inputGain). Returns { step, inputGainDb, trimDb,
  // stepLufs, expectedLufs, limiterDb, passes, status, reached, why } (why is '' when
  // reached).
  targetSearch(targetLufs, limiter, firstStep, pass, inputGain = false) {
    const x = this.x;
    const pout = x.qvw_alloc(8 * 8);
    if (!pout) throw new EngineError(-2, 'not enough memory for the search');
    let failure = null;
    this.holder.pass = (step, gainDb, trimDb, figures) => {
      // An exception must not unwind through the module's frames: it is kept, and the
      // search stops on the NaN.
      try {
        const got = pass(step, gainDb, trimDb);
        const v = Number(typeof got === 'object' && got !== null ? got.lufs : got);
        if (typeof got === 'object' && got !== null) {
          new Float64Array(this.memory, figures, 3).set([
            got.limiterDb ?? NaN, got.inputPeakDbfs ?? NaN, got.seconds ?? NaN]);
        }
        return Number.isNaN(v) ? -Infinity : v;
      } catch (err) {
        failure = err;
        return NaN;
      }
    };
    try {
      const code = x.qvw_target_search(Number(targetLufs), limiter ? 1 : 0, firstStep | 0,
                                       inputGain ? 1 : 0, pout);
      if (failure) throw failure;
      if (code !== 0) throw new EngineError(code, this.strerror(code));
      const r = new Float64Array(this.memory, pout, 8);
      const p = x.qvw_target_why();
      const bytes = new Uint8Array(this.memory, p);
      let n = 0;
      while (bytes[n] !== 0) n++;
      return {
        step: r[0],
        inputGainDb: r[6],
        trimDb: r[1],
        limiterDb: r[7],
        stepLufs: r[2],
        expectedLufs: r[3],
        passes: r[4],
        status: r[5],
        reached: r[5] === 0,
        why: this.cString(x.qvw_target_why()),
      };
    } finally {
      this.holder.pass = () => NaN;
      x.qvw_free(pout);
    }
  },

  // The trim after the engine, in place on int16 samples (the host layer's rounding and
  // clipping), in pieces through module memory. Returns the samples clipped.
  trimInt16(samples, trimDb) {
    if (trimDb === 0) return 0;
    const piece = 1 << 18;
    const p = this.x.qvw_alloc(2 * piece);
    if (!p) throw new EngineError(-2, 'not enough memory for the trim');
    let clipped = 0;
    try {
      for (let at = 0; at < samples.length; at += piece) {
        const n = Math.min(piece, samples.length - at);
        const view = new Int16Array(this.memory, p, n);
        view.set(samples.subarray(at, at + n));
        clipped += this.x.qvw_trim_i16(p, n, trimDb);
        samples.set(new Int16Array(this.memory, p, n), at);
      }
      return clipped;
    } finally {
      this.x.qvw_free(p);
    }
  },

  // The kept run's own loudness has the last word on a target the search reached: the
  // target result with reached and why as the host layer's report has them.
  confirmTarget(target, measuredLufs) {
    if (!target.reached) return target;
    const x = this.x;
    if (x.qvw_target_confirm(Number(target.lufs), 1, Number(measuredLufs))) return target;
    return { ...target, reached: false, why: this.cString(x.qvw_target_why()) };
  },

  // The host layer's meter over interleaved int16, in pieces through module memory: the
  // figures the tool reports ({ integratedLufs, rangeLu, samplePeakDb, truePeakDb, rmsDb,
  // fullScale }; -Infinity, or NaN for the range, where there is none).
  measure(samples, channels, rate) {
    const x = this.x;
    const m = x.qvw_meter_new(rate, channels);
    const piece = 1 << 18; // frames
    const p = m ? x.qvw_alloc(2 * piece * channels + 8 * 8) : 0;
    try {
      if (!p) throw new EngineError(-2, 'not enough memory for the meter');
      for (let at = 0; at < samples.length; at += piece * channels) {
        const n = Math.min(piece * channels, samples.length - at);
        new Int16Array(this.memory, p, n).set(samples.subarray(at, at + n));
        x.qvw_meter_add_i16(m, p, n / channels);
      }
      const out = p + 2 * piece * channels;
      x.qvw_meter_read(m, out);
      const v = new Float64Array(this.memory, out, 8);
      return { integratedLufs: v[0], rangeLu: v[1], samplePeakDb: v[4], truePeakDb: v[5],
        rmsDb: v[6], fullScale: v[7] };
    } finally {
      if (p) x.qvw_free(p);
      if (m) x.qvw_meter_delete(m);
    }
  },

  // The limiter ceiling that, followed by a trim of trimDb, holds ceilingDbtp.
  limiterCeiling(ceilingDbtp, trimDb) {
    return this.x.qvw_target_limiter_ceiling(Number(ceilingDbtp), Number(trimDb));
  },
});

export class Stream {
  constructor(engine, rate, channels, settings, blockFrames) {
    this.engine = engine;
    this.channels = channels;
    this.rate = rate;
    this.blockFrames = blockFrames;
    const x = engine.x;
    const perr = x.qvw_alloc(4);
    const [g, l, c, b, lim, ceil] = settingArgs(settings);
    this.h = x.qvw_new(rate, channels, g, l, c, b, lim, ceil, perr);
    const err = new Int32Array(engine.memory, perr, 1)[0];
    x.qvw_free(perr);
    if (!this.h) throw new EngineError(err, engine.strerror(err));
    this.latency = x.qvw_latency(this.h);
    const samples = channels * Math.max(blockFrames, this.latency, 1);
    this.pin = x.qvw_alloc(2 * samples);
    this.pout = x.qvw_alloc(2 * samples);
    this.pmeters = x.qvw_alloc(8 * 5);
    if (!this.pin || !this.pout || !this.pmeters) {
      this.close();
      throw new EngineError(-2, 'not enough memory for the stream');
    }
  }

  _fail(code) {
    throw new EngineError(code, this.engine.strerror(code));
  }

  // Settings changed between blocks (see qvh_set); true when the change restarted the
  // stream.
  set(settings) {
    const [g, l, c, b, lim, ceil] = settingArgs({ ...this.engine.defaults, ...settings });
    const code = this.engine.x.qvw_set(this.h, this.rate, this.channels, g, l, c, b, lim, ceil);
    if (code < 0) this._fail(code);
    this.latency = this.engine.x.qvw_latency(this.h);
    return code === 1;
  }

  // One block of at most blockFrames frames (interleaved int16) in, as many out (the
  // input delayed by `latency` frames).
  process(block) {
    const n = block.length / this.channels;
    if (n > this.blockFrames) throw new RangeError('block longer than the stream was made for');
    new Int16Array(this.engine.memory, this.pin, block.length).set(block);
    const code = this.engine.x.qvw_process_i16(this.h, this.pin, this.pout, n);
    if (code !== 0) this._fail(code);
    return new Int16Array(this.engine.memory, this.pout, block.length).slice();
  }

  // The last `latency` frames of the stream.
  flush() {
    const n = this.engine.x.qvw_flush_i16(this.h, this.pout);
    if (n < 0) this._fail(n);
    return new Int16Array(this.engine.memory, this.pout, n * this.channels).slice();
  }

  meters() {
    this.engine.x.qvw_meters(this.h, this.pmeters);
    const m = new Float64Array(this.engine.memory, this.pmeters, 5);
    return {
      peakGainDb: m[0],
      rmsGainDb: m[1],
      limiterGainDb: m[2],
      limiterMinGainDb: m[3],
      frames: m[4],
    };
  }

  close() {
    const x = this.engine.x;
    for (const p of [this.pin, this.pout, this.pmeters]) if (p) x.qvw_free(p);
    if (this.h) x.qvw_delete(this.h);
    this.h = this.pin = this.pout = this.pmeters = 0;
  }
}

// A whole file through a fresh stream: `samples` interleaved int16 with `channels`
// channels. Returns the output aligned with the input (the latency dropped, the flush
// appended), the same length, and the applied gains after every block of `blockFrames`
// (10 ms by default, one engine frame): { output, latency, gains: { frame, peak, rms,
// limiter }, limiterMinGainDb }.
export function processAll(engine, samples, rate, channels, settings, options = {}) {
  const blockFrames = options.blockFrames ?? Math.max(1, Math.round(rate / 100));
  const onProgress = options.onProgress ?? (() => {});
  const stream = engine.stream(rate, channels, settings, blockFrames);
  try {
    const frames = samples.length / channels;
    const latency = stream.latency;
    const output = new Int16Array(samples.length);
    const blocks = Math.ceil(frames / blockFrames);
    const gains = {
      frame: new Float64Array(blocks),
      peak: new Float32Array(blocks),
      rms: new Float32Array(blocks),
      limiter: new Float32Array(blocks),
    };
    let written = -latency * channels; // output samples still owed to the delay
    const put = (chunk) => {
      let from = 0;
      if (written < 0) {
        from = Math.min(chunk.length, -written);
        written += from;
      }
      if (from === chunk.length) return;
      const take = Math.min(chunk.length - from, output.length - written);
      output.set(chunk.subarray(from, from + take), written);
      written += take;
    };
    for (let b = 0, f = 0; f < frames; b++, f += blockFrames) {
      const n = Math.min(blockFrames, frames - f);
      put(stream.process(samples.subarray(f * channels, (f + n) * channels)));
      const m = stream.meters();
      gains.frame[b] = f + n;
      gains.peak[b] = m.peakGainDb;
      gains.rms[b] = m.rmsGainDb;
      gains.limiter[b] = m.limiterGainDb;
      if (b % 256 === 255) onProgress((f + n) / frames);
    }
    put(stream.flush());
    return { output, latency, gains, limiterMinGainDb: stream.meters().limiterMinGainDb };
  } finally {
    stream.close();
  }
}
