// SPDX-License-Identifier: MIT
// What a file is before the browser decodes it: the sample rate and channel count from
// the headers of WAV, FLAC, Ogg (Vorbis, Opus, FLAC) and MPEG audio, so that the page
// can decode at the file's own rate (the browser's decoder resamples to whatever rate
// it is asked for) and refuse what the engine cannot take before decoding. Also the
// exact path for 16-bit PCM WAV, which needs no decoder at all, and the WAV writer of
// the download.

const ascii = (b, at, n) => String.fromCharCode(...b.subarray(at, at + n));

// RIFF/WAVE: { kind: 'wav', tag (1 PCM, 3 float), rate, channels, bits, pcm16: {offset,
// length} | null }.
function probeWav(b) {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  let fmt = null;
  let data = null;
  for (let at = 12; at + 8 <= b.length; ) {
    const id = ascii(b, at, 4);
    const size = v.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ' && size >= 16 && body + 16 <= b.length) {
      let tag = v.getUint16(body, true);
      if (tag === 0xfffe && size >= 40 && body + 26 <= b.length) tag = v.getUint16(body + 24, true);
      fmt = {
        tag,
        channels: v.getUint16(body + 2, true),
        rate: v.getUint32(body + 4, true),
        bits: v.getUint16(body + 14, true),
      };
    } else if (id === 'data') {
      // A streamed file may give a size beyond its end: take what is there. A size of 0
      // is a writer that never came back to fill it in: the data runs to the end, as the
      // tool reads it.
      data = { offset: body, length: size === 0 ? b.length - body : Math.min(size, b.length - body) };
      if (fmt) break;
    }
    at = body + size + (size & 1);
  }
  if (!fmt || !data) return null;
  const pcm16 = fmt.tag === 1 && fmt.bits === 16;
  return {
    kind: 'wav',
    tag: fmt.tag,
    rate: fmt.rate,
    channels: fmt.channels,
    bits: fmt.bits,
    pcm16: pcm16 ? { offset: data.offset, length: data.length - (data.length % (2 * fmt.channels || 1)) } : null,
  };
}

// FLAC STREAMINFO: 20 bits of rate, 3 bits of channels - 1, 5 bits of bits - 1.
function probeFlacInfo(b, at) {
  if (at + 18 > b.length) return null;
  const rate = (b[at + 10] << 12) | (b[at + 11] << 4) | (b[at + 12] >> 4);
  const channels = ((b[at + 12] >> 1) & 7) + 1;
  const bits = (((b[at + 12] & 1) << 4) | (b[at + 13] >> 4)) + 1;
  return { kind: 'flac', rate, channels, bits };
}

// Ogg: the first page's packet names the codec.
function probeOgg(b) {
  const segments = b[26];
  const at = 27 + segments;
  if (at + 19 > b.length) return null;
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  if (b[at] === 1 && ascii(b, at + 1, 6) === 'vorbis') {
    return { kind: 'vorbis', channels: b[at + 11], rate: v.getUint32(at + 12, true) };
  }
  if (ascii(b, at, 8) === 'OpusHead') {
    // Opus always decodes at 48 kHz, whatever rate the encoder was given.
    return { kind: 'opus', channels: b[at + 9], rate: 48000 };
  }
  if (b[at] === 0x7f && ascii(b, at + 1, 4) === 'FLAC' && ascii(b, at + 9, 4) === 'fLaC') {
    const info = probeFlacInfo(b, at + 13 + 4);
    return info && { ...info, kind: 'flac' };
  }
  return null;
}

// MPEG audio (MP3): the first frame header after any ID3v2 tag.
function probeMpeg(b) {
  let at = 0;
  if (ascii(b, 0, 3) === 'ID3' && b.length >= 10) {
    at = 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f));
  }
  const rates = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };
  for (const end = Math.min(b.length - 4, at + 65536); at < end; at++) {
    if (b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) continue;
    const version = (b[at + 1] >> 3) & 3;
    const layer = (b[at + 1] >> 1) & 3;
    const rateIndex = (b[at + 2] >> 2) & 3;
    const bitrate = b[at + 2] >> 4;
    if (version === 1 || layer === 0 || rateIndex === 3 || bitrate === 15 || bitrate === 0) continue;
    return { kind: 'mpeg', rate: rates[version][rateIndex], channels: (b[at + 3] >> 6) === 3 ? 1 : 2 };
  }
  return null;
}

// { kind, rate, channels, bits?, ... } from the first bytes, or null when no header is
// known (the browser may still decode it; its rate is then not known beforehand). `bits`
// is given for the lossless formats only.
export function probe(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (b.length < 12) return null;
  if (ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WAVE') return probeWav(b);
  if (ascii(b, 0, 4) === 'fLaC') return probeFlacInfo(b, 8);
  if (ascii(b, 0, 4) === 'OggS' && b.length >= 28) return probeOgg(b);
  if (ascii(b, 0, 3) === 'ID3' || (b[0] === 0xff && (b[1] & 0xe0) === 0xe0)) return probeMpeg(b);
  return null;
}

// The samples of a 16-bit PCM WAV, interleaved, exactly as stored.
export function readPcm16(bytes, info) {
  const { offset, length } = info.pcm16;
  const out = new Int16Array(length / 2);
  const v = new DataView(bytes.buffer ?? bytes, bytes.byteOffset ?? 0);
  for (let i = 0; i < out.length; i++) out[i] = v.getInt16(offset + 2 * i, true);
  return out;
}

// A 16-bit PCM WAV of interleaved samples.
export function encodeWav(samples, rate, channels) {
  const bytes = new Uint8Array(44 + 2 * samples.length);
  const v = new DataView(bytes.buffer);
  const put = (at, s) => { for (let i = 0; i < s.length; i++) bytes[at + i] = s.charCodeAt(i); };
  put(0, 'RIFF');
  v.setUint32(4, 36 + 2 * samples.length, true);
  put(8, 'WAVE');
  put(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, channels, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * channels * 2, true);
  v.setUint16(32, channels * 2, true);
  v.setUint16(34, 16, true);
  put(36, 'data');
  v.setUint32(40, 2 * samples.length, true);
  for (let i = 0; i < samples.length; i++) v.setInt16(44 + 2 * i, samples[i], true);
  return bytes;
}
