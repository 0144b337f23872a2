// SPDX-License-Identifier: MIT
// The page's loudness curve (ITU-R BS.1770 / EBU R 128): K-weighted short-term
// loudness every 100 ms, for drawing. The figures the page reports and its target
// passes come from the host layer's meter through the module (Engine.measure), as the
// tool's; this plays no part in them or in the processing.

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

// The curve of one signal (interleaved int16).
export function analyse(samples, channels, rate) {
  const { power, stepFrames } = weightedStepPower(samples, channels, rate);
  const shortTerm = windowed(power, stepFrames, 30);
  let maxShortTerm = -Infinity;
  for (const v of shortTerm) if (v > maxShortTerm) maxShortTerm = v;
  return {
    stepSeconds: stepFrames / rate,
    shortTerm,
    maxShortTermLufs: maxShortTerm,
  };
}
