// SPDX-License-Identifier: MIT
// What the page reads from a file's header before decoding: rate and channels of WAV
// (plain, extensible, odd chunk order and sizes), FLAC, Ogg Vorbis and Opus, MPEG audio,
// and nothing from what is none of these; and the WAV writer read back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { encodeWav, probe, readPcm16 } from '../site/audiofile.mjs';

const bytes = (...parts) => {
  const out = [];
  for (const p of parts) {
    if (typeof p === 'string') for (const ch of p) out.push(ch.charCodeAt(0));
    else out.push(...p);
  }
  return new Uint8Array(out);
};
const u16 = (v) => [v & 255, v >> 8];
const u32 = (v) => [v & 255, (v >> 8) & 255, (v >> 16) & 255, (v >>> 24) & 255];
const fmt = (tag, ch, rate, bits, ext = null) => {
  const body = [...u16(tag), ...u16(ch), ...u32(rate), ...u32(rate * ch * bits / 8), ...u16(ch * bits / 8), ...u16(bits)];
  if (ext !== null) body.push(...u16(22), ...u16(bits), ...u32(0), ...u16(ext), ...new Array(14).fill(0));
  return bytes('fmt ', u32(body.length), body);
};
const riff = (...chunks) => {
  const inner = bytes('WAVE', ...chunks);
  return bytes('RIFF', u32(inner.length), inner);
};
const data = (n) => bytes('data', u32(n), new Array(n).fill(1));

test('headers give the rate and channels', () => {
  const id3 = bytes('ID3', [4, 0, 0, 0, 0, 0, 2], new Array(2).fill(0));
  const cases = [
    ['16-bit WAV', riff(fmt(1, 2, 44100, 16), data(8)), { kind: 'wav', rate: 44100, channels: 2, bits: 16 }],
    ['extensible 16-bit WAV', riff(fmt(0xfffe, 1, 8000, 16, 1), data(4)), { kind: 'wav', rate: 8000, channels: 1, bits: 16 }],
    ['24-bit WAV', riff(fmt(1, 3, 96000, 24), data(9)), { kind: 'wav', rate: 96000, channels: 3, bits: 24 }],
    ['odd-sized chunk first, data before fmt', riff(bytes('LIST', u32(3), [1, 2, 3, 0]), data(4), fmt(1, 1, 22050, 16)),
      { kind: 'wav', rate: 22050, channels: 1 }],
    ['FLAC', bytes('fLaC', [0, 0, 0, 34], new Array(10).fill(0), [0x0b, 0xb8, 0x03, 0x70], new Array(24).fill(0)),
      { kind: 'flac', rate: 48000, channels: 2, bits: 24 }],
    ['Ogg Opus', bytes('OggS', new Array(22).fill(0), [1, 19], 'OpusHead', [1, 1], new Array(10).fill(0)),
      { kind: 'opus', rate: 48000, channels: 1 }],
    ['Ogg Vorbis', bytes('OggS', new Array(22).fill(0), [1, 30], [1], 'vorbis', u32(0), [2], u32(32000), new Array(12).fill(0)),
      { kind: 'vorbis', rate: 32000, channels: 2 }],
    ['MP3 after an ID3 tag', bytes(id3, [0xff, 0xfb, 0x90, 0xc4], new Array(8).fill(0)), { kind: 'mpeg', rate: 44100, channels: 1 }],
    ['MPEG-2 layer III', bytes([0xff, 0xf3, 0x84, 0x00], new Array(12).fill(0)), { kind: 'mpeg', rate: 24000, channels: 2 }],
  ];
  for (const [name, b, want] of cases) {
    const got = probe(b);
    assert.ok(got, name);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${name}: ${k}`);
  }
});

test('no header, no guess', () => {
  for (const b of [bytes('hello, world, not audio'), bytes('RIFF', u32(4), 'WAVE'), riff(fmt(1, 2, 44100, 16)),
    bytes('RIFF', u32(4), 'AVI '), new Uint8Array(3)]) {
    assert.equal(probe(b), null);
  }
});

test('the WAV writer reads back sample for sample', () => {
  const samples = Int16Array.from([0, 1, -1, 32767, -32768, 12345, -54, 7]);
  for (const channels of [1, 2]) {
    const wav = encodeWav(samples, 16000, channels);
    const info = probe(wav);
    assert.deepEqual([info.rate, info.channels, info.bits], [16000, channels, 16]);
    assert.deepEqual(readPcm16(wav, info), samples);
  }
});

test('a WAV whose data size is 0 holds the samples up to its end, as the tool reads it', () => {
  const samples = Int16Array.from([5, -6, 32767, -32768, 1, 0]);
  const wav = encodeWav(samples, 44100, 2);
  wav.fill(0, 40, 44); // the data size a writer that was cut off leaves behind
  const extra = new Uint8Array(wav.length + 1); // and an odd byte, half a sample
  extra.set(wav);
  for (const b of [wav, extra]) {
    const info = probe(b);
    assert.deepEqual(info.pcm16, { offset: 44, length: 12 });
    assert.deepEqual(readPcm16(b, info), samples);
  }
});
