// SPDX-License-Identifier: MIT
// Test inputs made from real recordings that Debian ships (alsa-utils' speech samples,
// 48000 Hz mono 16-bit), and the native host layer's output to compare with.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { probe, readPcm16, encodeWav } from '../site/audiofile.mjs';
import { loadEngine } from '../site/engine.mjs';

export const SOUNDS = '/usr/share/sounds/alsa';

export function readWav(path) {
  const bytes = readFileSync(path);
  const info = probe(bytes);
  if (!info?.pcm16) throw new Error(`${path}: not a 16-bit PCM WAV`);
  return { ...info, samples: readPcm16(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length), info) };
}

// Channels of equal length (the shorter padded with silence), interleaved.
export function interleave(...channels) {
  const frames = Math.max(...channels.map((c) => c.length));
  const out = new Int16Array(frames * channels.length);
  channels.forEach((c, k) => {
    for (let i = 0; i < c.length; i++) out[i * channels.length + k] = c[i];
  });
  return out;
}

export function concat(...parts) {
  const out = new Int16Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const speech = (name) => readWav(`${SOUNDS}/${name}.wav`).samples;

// A stereo programme of about 5.5 s: different speech on the two sides, then noise.
export function stereoSpeech() {
  return interleave(
    concat(speech('Front_Left'), speech('Rear_Left'), speech('Noise')),
    concat(speech('Front_Right'), speech('Side_Right'), speech('Noise').map((v) => v >> 1)),
  );
}

export function monoSpeech() {
  return concat(speech('Front_Center'), speech('Rear_Center'));
}

export function writeWav(path, samples, rate, channels) {
  writeFileSync(path, encodeWav(samples, rate, channels));
}

export function rawBytes(samples) {
  const b = Buffer.alloc(2 * samples.length);
  samples.forEach((v, i) => b.writeInt16LE(v, 2 * i));
  return b;
}

// A WAV of interleaved samples, `size` bytes each in format `tag` (1 PCM, 3 float),
// each written by put(buffer, value, offset).
function writeWavOf(path, samples, rate, channels, tag, size, put) {
  const b = Buffer.alloc(44 + size * samples.length);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + size * samples.length, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(tag, 20);
  b.writeUInt16LE(channels, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * channels * size, 28);
  b.writeUInt16LE(channels * size, 32);
  b.writeUInt16LE(8 * size, 34);
  b.write('data', 36);
  b.writeUInt32LE(size * samples.length, 40);
  samples.forEach((v, i) => put(b, v, 44 + size * i));
  writeFileSync(path, b);
}

// A 24-bit PCM WAV of interleaved integer samples.
export function writeWav24(path, samples, rate, channels) {
  writeWavOf(path, samples, rate, channels, 1, 3, (b, v, at) => b.writeIntLE(v, at, 3));
}

// A 32-bit float WAV of interleaved full-scale samples.
export function writeWavFloat(path, samples, rate, channels) {
  writeWavOf(path, samples, rate, channels, 3, 4, (b, v, at) => b.writeFloatLE(v, at));
}

// The native host layer's output for `samples` with the page's settings. With
// `floats` (f32le) the program converts them to 16-bit first, dithered when `dither`.
export function nativeOutput(program, dir, samples, rate, channels, s, tag, floats = null, dither = false) {
  const inPath = `${dir}/${tag}-in.raw`;
  const outPath = `${dir}/${tag}-native.raw`;
  writeFileSync(inPath, floats ? Buffer.from(floats.buffer, floats.byteOffset, floats.byteLength) : rawBytes(samples));
  const args = ['-r', rate, '-n', channels, '-g', s.gain, '-l', s.lowCutHz, '-c', s.clarity];
  if (s.limiter) args.push('-L', s.ceilingDbtp);
  if (s.bypass) args.push('-p');
  if (floats) args.push('-f');
  if (dither) args.push('-d');
  execFileSync(program, [...args.map(String), inPath, outPath]);
  return readFileSync(outPath);
}

// The Node.js checks against the native tool: the wasm build's engine, the tool and the
// output folder, from QV_WASM_BUILD, QV_TOOL and QV_OUT.
export async function wasmAndTool() {
  const wasmBuild = process.env.QV_WASM_BUILD;
  const tool = process.env.QV_TOOL;
  const out = process.env.QV_OUT ?? 'build/web-test';
  if (!wasmBuild || !tool) throw new Error('set QV_WASM_BUILD and QV_TOOL');
  mkdirSync(out, { recursive: true });
  const engine = await loadEngine(readFileSync(`${wasmBuild}/web/site/quelvane.wasm`));
  return { engine, tool, out };
}
