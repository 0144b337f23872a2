// SPDX-License-Identifier: MIT
// Loudness and peaks for the page's pictures and figures (ITU-R BS.1770 / EBU R 128):
// K-weighted short-term loudness every 100 ms, gated integrated loudness, sample peak
// and 4x-oversampled true peak. A front-end measurement of int16 audio, in double
// precision; it plays no part in the processing.

// K-weighting at any rate: the high shelf and the high pass of BS.1770, from their
// analogue parameters through the bilinear transform (at 48 kHz these give the
// standard's coefficient tables).
export function kWeighting(rate) {
  const shelf = (() => {
    const f0 = 1681.974450955533;
    const gainDb = 3.999843853973347;
    const q = 0.7071752369554196;
    const k = Math.tan((Math.PI * f0) / rate);
    const vh = 10 ** (gainDb / 20);
    const vb = vh ** 0.4996667741545416;
    const a0 = 1 + k / q + k * k;
    return {
      b: [(vh + (vb * k) / q + k * k) / a0, (2 * (k * k - vh)) / a0, (vh - (vb * k) / q + k * k) / a0],
      a: [(2 * (k * k - 1)) / a0, (1 - k / q + k * k) / a0],
    };
  })();
  const highPass = (() => {
    const f0 = 38.13547087602444;
    const q = 0.5003270373238773;
    const k = Math.tan((Math.PI * f0) / rate);
    const a0 = 1 + k / q + k * k;
    return { b: [1, -2, 1], a: [(2 * (k * k - 1)) / a0, (1 - k / q + k * k) / a0] };
  })();
  return [shelf, highPass];
}

// Mean square of the K-weighted signal of each channel summed over channels, in
// 100 ms steps: step[i] = sum over the channels of sum of y^2 over step i.
function weightedStepPower(samples, channels, rate) {
  const frames = Math.floor(samples.length / channels);
  const stepFrames = Math.round(rate / 10);
  const steps = Math.floor(frames / stepFrames);
  const power = new Float64Array(steps);
  const [s1, s2] = kWeighting(rate);
  for (let c = 0; c < channels; c++) {
    // Direct form II transposed, two sections.
    let z1a = 0, z2a = 0, z1b = 0, z2b = 0;
    for (let i = 0; i < steps * stepFrames; i++) {
      const x = samples[i * channels + c] / 32768;
      const y1 = s1.b[0] * x + z1a;
      z1a = s1.b[1] * x - s1.a[0] * y1 + z2a;
      z2a = s1.b[2] * x - s1.a[1] * y1;
      const y2 = s2.b[0] * y1 + z1b;
      z1b = s2.b[1] * y1 - s2.a[0] * y2 + z2b;
      z2b = s2.b[2] * y1 - s2.a[1] * y2;
      power[(i / stepFrames) | 0] += y2 * y2;
    }
  }
  return { power, stepFrames };
}

const toLufs = (meanSquare) => (meanSquare > 0 ? -0.691 + 10 * Math.log10(meanSquare) : -Infinity);

// Loudness of windows of `width` steps ending at each step (shorter at the start).
function windowed(power, stepFrames, width) {
  const out = new Float64Array(power.length);
  let sum = 0;
  for (let i = 0; i < power.length; i++) {
    sum += power[i];
    if (i >= width) sum -= power[i - width];
    const n = Math.min(i + 1, width);
    out[i] = toLufs(Math.max(sum, 0) / (n * stepFrames));
  }
  return out;
}

// Integrated loudness: 400 ms blocks every 100 ms, the absolute gate at -70 LUFS, then
// the relative gate 10 LU under the loudness of the blocks that passed it.
function integrated(power, stepFrames) {
  const blocks = [];
  let sum = 0;
  for (let i = 0; i < power.length; i++) {
    sum += power[i];
    if (i >= 4) sum -= power[i - 4];
    if (i >= 3) blocks.push(Math.max(sum, 0) / (4 * stepFrames));
  }
  const gated = (threshold) => {
    let total = 0, n = 0;
    for (const z of blocks) {
      if (toLufs(z) > threshold) {
        total += z;
        n++;
      }
    }
    return n ? total / n : 0;
  };
  const absolute = gated(-70);
  if (absolute === 0) return -Infinity;
  return toLufs(gated(toLufs(absolute) - 10));
}

// 4x oversampling interpolator: a Hann-windowed sinc of 12 taps per phase, cut off at
// the original Nyquist frequency. Phase p (1..3) is the point p/4 of the way from
// sample j to sample j + 1; phase 0 is the sample itself.
const TAPS = 12;
const HALF = TAPS / 2;
const INTERP = [1, 2, 3].map((p) => {
  const row = new Float64Array(TAPS);
  for (let k = 0; k < TAPS; k++) {
    const t = k - HALF + 1 - p / 4; // distance from the output point, in samples
    const sinc = Math.sin(Math.PI * t) / (Math.PI * t);
    row[k] = sinc * (0.5 + 0.5 * Math.cos((Math.PI * t) / HALF));
  }
  return row;
});

function peaks(samples, channels) {
  const frames = Math.floor(samples.length / channels);
  // One channel at a time, with HALF zeros before and after: x[j] is at xp[j + HALF].
  const xp = new Float64Array(frames + 2 * HALF + 1);
  const [h1, h2, h3] = INTERP;
  let sample = 0;
  let truePeak = 0;
  for (let c = 0; c < channels; c++) {
    for (let i = 0; i < frames; i++) {
      const v = samples[i * channels + c] / 32768;
      xp[i + HALF] = v;
      const a = v < 0 ? -v : v;
      if (a > sample) sample = a;
    }
    // Points between j and j + 1 for j = -1 .. frames - 1 use xp[j + 1 .. j + TAPS].
    for (let j = -1; j < frames; j++) {
      const base = j + 1;
      let a1 = 0, a2 = 0, a3 = 0;
      for (let k = 0; k < TAPS; k++) {
        const x = xp[base + k];
        a1 += h1[k] * x;
        a2 += h2[k] * x;
        a3 += h3[k] * x;
      }
      const m = Math.max(Math.abs(a1), Math.abs(a2), Math.abs(a3));
      if (m > truePeak) truePeak = m;
    }
  }
  if (sample > truePeak) truePeak = sample;
  const db = (v) => (v > 0 ? 20 * Math.log10(v) : -Infinity);
  return { samplePeakDb: db(sample), truePeakDb: db(truePeak) };
}

// Everything the page shows about one signal (interleaved int16).
export function analyse(samples, channels, rate) {
  const { power, stepFrames } = weightedStepPower(samples, channels, rate);
  const shortTerm = windowed(power, stepFrames, 30);
  let maxShortTerm = -Infinity;
  for (const v of shortTerm) if (v > maxShortTerm) maxShortTerm = v;
  return {
    stepSeconds: stepFrames / rate,
    shortTerm,
    integratedLufs: integrated(power, stepFrames),
    maxShortTermLufs: maxShortTerm,
    ...peaks(samples, channels),
  };
}
