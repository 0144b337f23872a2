// SPDX-License-Identifier: MIT
// The page's three pictures on canvases: the waveform before and after in two lanes,
// the short-term loudness of both over time and the gains the engine applied. Drawn at
// the screen's pixel density; every chart shares the time axis of the file.

const css = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

function setup(canvas) {
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
  const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  const g = canvas.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  return { g, w: canvas.clientWidth, h: canvas.clientHeight };
}

const LEFT = 44; // room for the axis labels

function placeholder(g, w, h, text) {
  g.fillStyle = css('--muted');
  g.font = '13px system-ui, sans-serif';
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  g.fillText(text, w / 2, h / 2);
  g.textAlign = 'start';
}
const BOTTOM = 16;

function timeAxis(g, w, h, seconds) {
  g.fillStyle = css('--muted');
  g.font = '11px system-ui, sans-serif';
  g.textBaseline = 'top';
  const span = w - LEFT;
  const steps = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600];
  const step = steps.find((s) => (s / seconds) * span >= 60) ?? 600;
  g.strokeStyle = '#e6e9ef';
  for (let t = 0; t <= seconds; t += step) {
    const x = LEFT + (t / seconds) * span;
    g.beginPath();
    g.moveTo(x, 0);
    g.lineTo(x, h - BOTTOM);
    g.stroke();
    const m = Math.floor(t / 60);
    const label = m ? `${m}:${String(Math.round(t % 60)).padStart(2, '0')}` : `${t} s`;
    g.fillText(label, Math.min(x + 2, w - 30), h - BOTTOM + 3);
  }
}

function valueAxis(g, w, h, lo, hi, step, unit) {
  g.font = '11px system-ui, sans-serif';
  g.textBaseline = 'middle';
  const y = (v) => ((hi - v) / (hi - lo)) * (h - BOTTOM);
  // Grid lines only between finite bounds: an infinite one would never be reached.
  if (!(Number.isFinite(lo) && Number.isFinite(hi) && step > 0)) return y;
  for (let v = Math.ceil(lo / step) * step; v <= hi; v += step) {
    g.strokeStyle = v === 0 ? '#b8c0cc' : '#e6e9ef';
    g.beginPath();
    g.moveTo(LEFT, y(v));
    g.lineTo(w, y(v));
    g.stroke();
    g.fillStyle = css('--muted');
    g.fillText(`${String(v).replace('-', '−')}${unit}`, 2, Math.min(Math.max(y(v), 6), h - BOTTOM - 6));
  }
  return y;
}

function playhead(g, w, h, fraction) {
  if (fraction == null) return;
  const x = LEFT + fraction * (w - LEFT);
  g.strokeStyle = css('--ink');
  g.lineWidth = 1.5;
  g.beginPath();
  g.moveTo(x, 0);
  g.lineTo(x, h - BOTTOM);
  g.stroke();
  g.lineWidth = 1;
}

// Min and max of every channel per pixel column, as a filled band.
function lane(g, samples, channels, x0, w, top, height, colour) {
  const frames = samples.length / channels;
  const cols = Math.max(1, Math.floor(w));
  const mid = top + height / 2;
  g.fillStyle = colour;
  for (let c = 0; c < cols; c++) {
    const a = Math.floor((c / cols) * frames) * channels;
    const b = Math.max(a + channels, Math.floor(((c + 1) / cols) * frames) * channels);
    let lo = 0, hi = 0;
    // Long files: look at a few thousand samples per column at most.
    const stride = Math.max(1, Math.floor((b - a) / 4096)) * channels;
    for (let i = a; i < b; i += stride) {
      for (let k = 0; k < channels; k++) {
        const v = samples[i + k];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
    const y1 = mid - (hi / 32768) * (height / 2);
    const y2 = mid - (lo / 32768) * (height / 2);
    g.fillRect(x0 + c, y1, 1, Math.max(1, y2 - y1));
  }
}

export function drawWaveform(canvas, input, output, channels, fraction) {
  const { g, w, h } = setup(canvas);
  if (!input) return placeholder(g, w, h, 'The waveform appears here once a file is read.');
  const seconds = input.samples.length / channels / input.rate;
  timeAxis(g, w, h, seconds);
  const laneH = (h - BOTTOM - 6) / 2;
  g.font = '11px system-ui, sans-serif';
  g.textBaseline = 'top';
  g.fillStyle = css('--muted');
  g.fillText('before', 2, 4);
  lane(g, input.samples, channels, LEFT, w - LEFT, 0, laneH, css('--in'));
  if (output) {
    g.fillStyle = css('--muted');
    g.fillText('after', 2, laneH + 10);
    lane(g, output, channels, LEFT, w - LEFT, laneH + 6, laneH, css('--out'));
  }
  playhead(g, w, h, fraction);
}

// A curve of values[i] at x(i); non-finite values leave a gap.
function line(g, values, x, y, colour) {
  g.strokeStyle = colour;
  g.lineWidth = 1.5;
  g.beginPath();
  let pen = false;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (!Number.isFinite(v)) {
      pen = false;
      continue;
    }
    if (pen) g.lineTo(x(i), y(v));
    else g.moveTo(x(i), y(v));
    pen = true;
  }
  g.stroke();
  g.lineWidth = 1;
}

export function drawLoudness(canvas, inA, outA, seconds, fraction) {
  const { g, w, h } = setup(canvas);
  if (!inA) return placeholder(g, w, h, 'Loudness over time, before and after processing.');
  timeAxis(g, w, h, seconds);
  const y = valueAxis(g, w, h, -60, 0, h < 140 ? 20 : 10, '');
  const clampLow = (a) => a.map((v) => (v < -60 ? -60 : v));
  const at = (a) => (i) => LEFT + (((i + 1) * a.stepSeconds) / seconds) * (w - LEFT);
  line(g, clampLow(inA.shortTerm), at(inA), y, css('--in'));
  if (outA) line(g, clampLow(outA.shortTerm), at(outA), y, css('--out'));
  playhead(g, w, h, fraction);
}

export function drawGains(canvas, result, rate, seconds, limiterOn, fraction) {
  const { g, w, h } = setup(canvas);
  if (!result) return placeholder(g, w, h, 'The gains the engine applied, after processing.');
  const { gains } = result;
  let lo = -6, hi = 12;
  // A gain of 0 reads as -inf dB (before the first engine frame): it sets no axis and
  // leaves a gap in its curve.
  for (const a of [gains.peak, gains.rms, limiterOn ? gains.limiter : []]) {
    for (const v of a) {
      if (!Number.isFinite(v)) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  lo = Math.floor(lo / 6) * 6;
  hi = Math.ceil(hi / 6) * 6;
  timeAxis(g, w, h, seconds);
  const y = valueAxis(g, w, h, lo, hi, (hi - lo) > 36 ? 12 : 6, '');
  const x = (i) => LEFT + (gains.frame[i] / rate / seconds) * (w - LEFT);
  line(g, gains.peak, x, y, css('--peak'));
  line(g, gains.rms, x, y, css('--rms'));
  if (limiterOn) line(g, gains.limiter, x, y, css('--lim'));
  playhead(g, w, h, fraction);
}
