// SPDX-License-Identifier: MIT
// The page in a real browser: Debian's chromium, headless, driven by playwright-core.
// Serves the staged site on 127.0.0.1, feeds it files made from Debian's speech
// samples, and checks that the downloaded WAV holds exactly the native host layer's
// output for the same input and settings; that a file at an unsupported rate, one with
// three channels and one that is not audio each give their message (and the rate
// offers a resample that then works), as does a truncated WAV; that a loudness target gives the native tool's
// --target output byte for byte, and the reason when it is out of reach; and saves
// screenshots at 1280x800 and at phone width.
//   QV_SITE=build/wasm/web/site QV_NATIVE_STREAM=build/web-native/web/qvh_stream \
//   QV_TOOL=build/host/tools/quelvane/quelvane \
//   QV_OUT=build/web-test node --test web/tests/browser.test.mjs
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { encodeWav, probe } from '../site/audiofile.mjs';
import { loadEngine } from '../site/engine.mjs';
import { SOUNDS as SOUNDS_DIR, monoSpeech, nativeOutput, stereoSpeech, writeWav, writeWav24, writeWavFloat } from './fixtures.mjs';

const site = process.env.QV_SITE;
const native = process.env.QV_NATIVE_STREAM;
// The native tool, for the loudness target's output (its --target).
const tool = process.env.QV_TOOL;
const out = process.env.QV_OUT ?? 'build/web-test';
if (!site || !native || !tool) throw new Error('set QV_SITE, QV_NATIVE_STREAM and QV_TOOL');
mkdirSync(`${out}/screenshots`, { recursive: true });

let server;
let url;
let browser;
const consoleErrors = [];
const foreignRequests = []; // anything not from the page's own server: must stay empty

before(async () => {
  server = spawn('/usr/bin/python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', site],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  url = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (d) => {
      text += d;
      const m = text.match(/port (\d+)/);
      if (m) resolve(`http://127.0.0.1:${m[1]}/`);
    });
    server.on('exit', (code) => reject(new Error(`http.server exited with ${code}`)));
  });
  browser = await chromium.launch({
    executablePath: process.env.QV_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
  });
});

after(async () => {
  await browser?.close();
  server?.kill();
});

async function openPage(viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
  context.on('request', (r) => {
    if (!r.url().startsWith(url) && !/^(blob|data):/.test(r.url())) foreignRequests.push(r.url());
  });
  await page.goto(url);
  return page;
}

// Sets the controls through the keyboard where a user would use it.
async function applySettings(page, s) {
  await page.focus('#gain');
  const gain = Number(await page.inputValue('#gain'));
  for (let i = 0; i < Math.abs(s.gain - gain); i++) await page.keyboard.press(s.gain > gain ? 'ArrowRight' : 'ArrowLeft');
  await page.selectOption('#lowcut', String(s.lowCutHz));
  await page.focus('#clarity');
  const clarity = Number(await page.inputValue('#clarity'));
  for (let i = 0; i < Math.abs(s.clarity - clarity); i++) await page.keyboard.press(s.clarity > clarity ? 'ArrowRight' : 'ArrowLeft');
  if (s.limiter !== (await page.isChecked('#limiter'))) {
    await page.focus('#limiter');
    await page.keyboard.press('Space');
  }
  if (s.limiter) await page.fill('#ceiling', String(s.ceilingDbtp));
  if (s.bypass !== (await page.isChecked('#bypass'))) await page.click('#bypass');
}

// Picks the file with the file chooser, or drops it on the drop zone.
async function loadAndWait(page, file, wanted = 'done', how = 'pick') {
  if (how === 'drop') {
    const bytes = [...readFileSync(file)];
    const name = file.split('/').pop();
    const dataTransfer = await page.evaluateHandle(({ bytes, name }) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], name, { type: 'audio/wav' }));
      return dt;
    }, { bytes, name });
    await page.dispatchEvent('#drop', 'dragenter', { dataTransfer });
    await page.dispatchEvent('#drop', 'drop', { dataTransfer });
  } else {
    await page.setInputFiles('#file', file);
  }
  await page.waitForFunction((w) => {
    const s = document.body.dataset.state;
    return s === w || s === 'error' || (w === 'error' && s === 'done');
  }, wanted, { timeout: 60000 });
  return page.evaluate(() => document.body.dataset.state);
}

async function download(page, path) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  await dl.saveAs(path);
  return readFileSync(path);
}

function wavData(bytes) {
  const info = probe(bytes);
  assert.ok(info?.pcm16, 'the download is a 16-bit PCM WAV');
  return { info, data: bytes.subarray(info.pcm16.offset, info.pcm16.offset + info.pcm16.length) };
}

const D = { gain: 6, lowCutHz: 250, clarity: 0, limiter: false, ceilingDbtp: -1, bypass: false };
const cases = [
  {
    tag: 'stereo-44100',
    rate: 44100,
    channels: 2,
    samples: stereoSpeech(),
    settings: { gain: 4, lowCutHz: 300, clarity: 3, limiter: false, ceilingDbtp: -1, bypass: false },
  },
  {
    tag: 'mono-22050-limiter',
    how: 'drop',
    rate: 22050,
    channels: 1,
    samples: monoSpeech(),
    settings: { gain: 9, lowCutHz: 200, clarity: 6, limiter: true, ceilingDbtp: -3, bypass: false },
  },
];

for (const c of cases) {
  test(`download equals the native host layer's output: ${c.tag}`, async () => {
    // The recordings are 48000 Hz; labelled at another rate they are the same samples.
    const file = `${out}/${c.tag}.wav`;
    writeWav(file, c.samples, c.rate, c.channels);
    const expected = nativeOutput(native, out, c.samples, c.rate, c.channels, c.settings, c.tag);
    const page = await openPage();
    await applySettings(page, c.settings);
    assert.equal(await loadAndWait(page, file, 'done', c.how), 'done');
    const { info, data } = wavData(await download(page, `${out}/${c.tag}-page.wav`));
    assert.equal(info.rate, c.rate);
    assert.equal(info.channels, c.channels);
    assert.equal(data.length, expected.length);
    assert.ok(Buffer.compare(data, expected) === 0, 'downloaded samples equal the native output byte for byte');
    // The input was left unchanged by the page: it still reads back from its samples.
    assert.match(await page.textContent('#in-lufs'), /LUFS/);
    await page.context().close();
  });
}

// The form is written in the page's HTML; the values it opens with must be the host
// layer's defaults, which the engine applies to anything the page leaves out.
test('the controls open at the host layer\'s defaults', async () => {
  const { defaults } = await loadEngine(readFileSync(`${site}/quelvane.wasm`));
  const page = await openPage();
  assert.deepEqual({
    gain: Number(await page.inputValue('#gain')),
    lowCutHz: Number(await page.inputValue('#lowcut')),
    clarity: Number(await page.inputValue('#clarity')),
    bypass: await page.isChecked('#bypass'),
    limiter: await page.isChecked('#limiter'),
    ceilingDbtp: Number(await page.inputValue('#ceiling')),
  }, { ...defaults });
  await page.context().close();
});

test('settings changed after loading reprocess; bypass gives the input back', async () => {
  const c = cases[0];
  const page = await openPage();
  assert.equal(await loadAndWait(page, `${out}/${c.tag}.wav`), 'done');
  // Gain stepped down while earlier runs are still in the worker: the result shown and
  // downloaded is the one for the last setting.
  await page.focus('#gain');
  for (let i = 0; i < 7; i++) {
    await page.keyboard.press('ArrowLeft');
    await page.waitForTimeout(40 * i);
  }
  assert.equal(await page.textContent('#gain-text'), 'turn down toward −1 dBFS');
  await page.waitForFunction(() => document.body.dataset.state === 'done' &&
    JSON.parse(document.body.dataset.settings).gain === -1, null, { timeout: 60000 });
  const stepped = { ...D, gain: -1 };
  const expected = nativeOutput(native, out, c.samples, c.rate, c.channels, stepped, 'stepped');
  assert.ok(Buffer.compare(wavData(await download(page, `${out}/stepped-page.wav`)).data, expected) === 0);
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await page.click('#bypass');
  await page.waitForFunction(() => document.body.dataset.state === 'done');
  const { data } = wavData(await download(page, `${out}/bypass-page.wav`));
  const input = readFileSync(`${out}/${c.tag}.wav`).subarray(44);
  assert.ok(Buffer.compare(data, input) === 0, 'bypass output equals the input');
  await page.context().close();
});

test('a compressed file is decoded at its own rate and processed like its 16-bit samples', async () => {
  // Ogg Vorbis, 48000 Hz stereo, from Debian's sound-theme-freedesktop.
  const file = '/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga';
  const settings = { gain: 3, lowCutHz: 350, clarity: 1, limiter: false, ceilingDbtp: -1, bypass: true };
  const page = await openPage();
  await applySettings(page, settings);
  assert.equal(await loadAndWait(page, file), 'done');
  assert.match(await page.textContent('#file-info'), /48000 Hz, stereo, .*decoded vorbis/);
  // Bypass gives back the page's 16-bit input exactly; the native host layer on that
  // input must give what the page gives with bypass off.
  const decoded = wavData(await download(page, `${out}/vorbis-decoded.wav`)).data;
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await page.click('#bypass');
  await page.waitForFunction(() => document.body.dataset.state === 'done');
  const processed = wavData(await download(page, `${out}/vorbis-page.wav`)).data;
  const samples = new Int16Array(decoded.buffer.slice(decoded.byteOffset, decoded.byteOffset + decoded.length));
  const expected = nativeOutput(native, out, samples, 48000, 2, { ...settings, bypass: false }, 'vorbis');
  assert.ok(Buffer.compare(processed, expected) === 0, 'page output equals native for the decoded samples');
  assert.ok(Buffer.compare(processed, decoded) !== 0, 'the engine changed the audio');
  await page.context().close();
});

test('a 24-bit file is dithered to 16 bits as the host layer does natively, or rounded', async () => {
  // Speech with 8 more bits below it, stereo at 32000 Hz; the browser decodes 24-bit
  // samples to floats exactly (v / 2^23).
  const s16 = stereoSpeech();
  const s24 = Int32Array.from(s16, (v, i) => v * 256 + ((i * 7919) % 251) - 125);
  const floats = Float32Array.from(s24, (v) => v / 8388608);
  const file = `${out}/speech-24bit.wav`;
  writeWav24(file, s24, 32000, 2);
  const settings = { ...D, gain: 5, clarity: 2 };
  const page = await openPage();
  await applySettings(page, settings);
  assert.equal(await loadAndWait(page, file), 'done');
  assert.match(await page.textContent('#file-info'), /32000 Hz, stereo, .*dithered to 16 bits/);
  const dithered = nativeOutput(native, out, null, 32000, 2, settings, 'dithered', floats, true);
  assert.ok(Buffer.compare(wavData(await download(page, `${out}/dithered-page.wav`)).data, dithered) === 0,
    'dithered input: page output equals native');
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await page.click('#dither');
  await page.waitForFunction(() => document.body.dataset.state === 'done');
  assert.match(await page.textContent('#file-info'), /rounded to 16 bits/);
  const rounded = nativeOutput(native, out, null, 32000, 2, settings, 'rounded', floats, false);
  assert.ok(Buffer.compare(wavData(await download(page, `${out}/rounded-page.wav`)).data, rounded) === 0,
    'rounded input: page output equals native');
  assert.ok(Buffer.compare(dithered, rounded) !== 0);
  await page.context().close();
});

test('playback: A/B switches at the same position, from the keyboard', async () => {
  const page = await openPage();
  assert.equal(await loadAndWait(page, `${out}/${cases[0].tag}.wav`), 'done');
  await page.focus('#play');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Pause');
  await page.waitForTimeout(400);
  const time = async () => Number((await page.inputValue('#seek')));
  await page.keyboard.press('a');
  assert.ok(await page.isChecked('#ab-a'), 'A selected');
  const t1 = await time();
  await page.waitForTimeout(300);
  await page.keyboard.press('b');
  assert.ok(await page.isChecked('#ab-b'), 'B selected');
  // Both signals ran on without a restart: the position kept moving forward.
  const t2 = await time();
  assert.ok(t2 > t1 && t1 > 0, `position ${t1} s then ${t2} s`);
  await page.locator('#seek').press('Space');
  assert.equal(await page.textContent('#play'), 'Play');
  // A click on the waveform moves the position there (44 px of axis labels on the left).
  const box = await page.locator('#wave').boundingBox();
  await page.mouse.click(box.x + 44 + (box.width - 44) / 2, box.y + box.height / 2);
  const half = Number(await page.getAttribute('#seek', 'max')) / 2;
  assert.ok(Math.abs((await time()) - half) <= 0.1, `position ${await time()} s after a click at ${half} s`);
  await page.context().close();
});

test('unsupported rate: message, then the offered resample works', async () => {
  const file = `${out}/speech-96000.wav`;
  writeWav(file, monoSpeech(), 96000, 1);
  const page = await openPage();
  assert.equal(await loadAndWait(page, file, 'error'), 'error');
  const text = await page.textContent('#message-text');
  assert.match(text, /is at 96000 Hz, a rate the engine does not run at/);
  assert.match(text, /The nearest is 48000 Hz\./);
  assert.equal(await page.textContent('#resample'), 'Resample to 48000 Hz');
  await page.click('#resample');
  await page.waitForFunction(() => document.body.dataset.state === 'done', null, { timeout: 60000 });
  assert.match(await page.textContent('#file-info'), /48000 Hz, mono/);
  assert.ok(await page.isHidden('#message'));
  await page.context().close();
});

test('three channels, a file that is not audio, an empty one and a truncated one each give their message', async () => {
  const three = `${out}/three-channels.wav`;
  const mono = monoSpeech();
  const samples = new Int16Array(mono.length * 3);
  mono.forEach((v, i) => { samples[3 * i] = v; samples[3 * i + 1] = v >> 1; samples[3 * i + 2] = -v; });
  writeWav(three, samples, 48000, 3);
  const text = `${out}/not-audio.wav`;
  writeFileSync(text, 'These are words, not samples.\n'.repeat(40));

  const page = await openPage();
  assert.equal(await loadAndWait(page, three, 'error'), 'error');
  assert.equal(await page.textContent('#message-text'),
    '“three-channels.wav” has 3 channels. The engine processes mono and stereo audio only.');
  assert.equal(await loadAndWait(page, text, 'error'), 'error');
  assert.equal(await page.textContent('#message-text'),
    '“not-audio.wav” is not an audio file this browser can decode.');
  assert.ok(await page.isHidden('#resample'));
  assert.ok(await page.isDisabled('#download'));
  const empty = `${out}/empty.wav`;
  writeWav(empty, new Int16Array(0), 44100, 2);
  assert.equal(await loadAndWait(page, empty, 'error'), 'error');
  assert.equal(await page.textContent('#message-text'), '“empty.wav” holds no samples.');
  // A 16-bit WAV cut short: refused by the tool's length rule, not played as it is.
  const cut = `${out}/cut.wav`;
  writeWav(cut, mono, 48000, 1);
  const whole = readFileSync(cut);
  const held = Math.floor(mono.length / 2);
  writeFileSync(cut, whole.subarray(0, 44 + 2 * held + 1));
  assert.equal(await loadAndWait(page, cut, 'error'), 'error');
  assert.equal(await page.textContent('#message-text'),
    `“cut.wav” is truncated: its header declares ${mono.length} frames, the file holds ` +
    `${held} (${mono.length - held} missing).`);
  await page.screenshot({ path: `${out}/screenshots/truncated-wav.png` });
  await page.context().close();
});

// ---- Hostile input: a result or a clear error, never a hang -------------------------

// Fails the test when a case neither finishes nor gives its error in time.
const HANG = { timeout: 120000 };

// The tool with its defaults on a file: its 16-bit output, or its error line.
function toolRun(src, extra = []) {
  const dst = `${src}-tool.wav`;
  const r = spawnSync(tool, ['-q', '-y', ...extra, src, dst]);
  return r.status === 0 ? { data: wavData(readFileSync(dst)).data } : { status: r.status, error: String(r.stderr) };
}

test('input shorter than one engine frame: processed as the tool does, nothing hangs', HANG, async () => {
  const page = await openPage();
  for (const [frames, channels] of [[1, 1], [100, 2], [479, 1]]) {
    const file = `${out}/short-${frames}x${channels}.wav`;
    writeWav(file, stereoSpeech().subarray(20000, 20000 + frames * channels), 48000, channels);
    assert.equal(await loadAndWait(page, file), 'done', `${frames} frames`);
    const want = toolRun(file);
    assert.ok(want.data, want.error);
    const { data } = wavData(await download(page, `${out}/short-${frames}x${channels}-page.wav`));
    assert.ok(Buffer.compare(data, want.data) === 0, `${frames} frames: the download equals the tool's output`);
    assert.equal(await page.textContent('#gains-text'),
      'Applied gains: none measured; the file is shorter than one engine frame (10 ms).');
  }
  await page.context().close();
});

test('a file too large to read into memory: a clear error, not "Reading" for ever', HANG, async () => {
  // A sparse 3 GB file: Chromium refuses to read it into one buffer (NotReadableError),
  // which is what a real 3 GB recording meets, without the disk or memory it would take.
  const dir = mkdtempSync(`${tmpdir()}/qv-big-`);
  try {
    const big = `${dir}/three-gigabytes.wav`;
    writeFileSync(big, encodeWav(new Int16Array(0), 48000, 2));
    spawnSync('truncate', ['-s', '3G', big]);
    const page = await openPage();
    assert.equal(await loadAndWait(page, big, 'error'), 'error');
    assert.match(await page.textContent('#message-text'),
      /^“three-gigabytes\.wav” \(3\.2 GB\) could not be read into memory \(\w+\)\. The page holds the whole file in memory; the quelvane tool processes files of any length\.$/);
    assert.ok(await page.isDisabled('#download'));
    // The page is still alive: the next file works.
    const next = `${dir}/speech.wav`;
    writeWav(next, monoSpeech(), 16000, 1);
    assert.equal(await loadAndWait(page, next), 'done');
    await page.context().close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('float input with a NaN or an infinity is refused at the sample the tool names', HANG, async () => {
  const page = await openPage();
  const speech = stereoSpeech();
  for (const [tag, at, value, word] of [['nan', 2 * 7001 + 1, NaN, 'a NaN'], ['inf', 2 * 30000, -Infinity, 'an infinite']]) {
    const floats = Float32Array.from(speech.subarray(0, 2 * 48000), (v) => v / 32768);
    floats[at] = value;
    floats[at + 4] = NaN; // a later one is not the first
    const file = `${out}/float-${tag}.wav`;
    writeWavFloat(file, floats, 48000, 2);
    const tool = toolRun(file);
    assert.equal(tool.status, 2);
    const frame = Math.floor(at / 2);
    assert.match(tool.error, new RegExp(`sample at frame ${frame}\\b`));
    assert.equal(await loadAndWait(page, file, 'error'), 'error');
    assert.equal(await page.textContent('#message-text'),
      `“float-${tag}.wav” has ${word} sample at frame ${frame} (channel ${(at % 2) + 1}). ` +
      'Such a sample has no 16-bit value, so the file is not processed.');
  }
  await page.context().close();
});

test('a WAV whose data size is 0 is read to its end, as the tool reads it', HANG, async () => {
  const file = `${out}/size-zero.wav`;
  const wav = encodeWav(monoSpeech(), 22050, 1);
  wav.fill(0, 40, 44);
  writeFileSync(file, wav);
  const want = toolRun(file);
  assert.ok(want.data, want.error);
  const page = await openPage();
  assert.equal(await loadAndWait(page, file), 'done');
  const { data } = wavData(await download(page, `${out}/size-zero-page.wav`));
  assert.equal(data.length, 2 * monoSpeech().length);
  assert.ok(Buffer.compare(data, want.data) === 0, "the download equals the tool's output");
  await page.context().close();
});

// ---- Exactness: decoded 16-bit sources come back as their own values ----------------

test('16-bit FLAC, Ogg FLAC and 8-bit WAV: bypass gives the file\'s values, processing the tool\'s output', HANG, async () => {
  // 6 s of music from Debian's extremetuxracer-data made as loud as a master that peaks
  // at full scale (+14 dB, a few samples clipped at 32767): thousands of samples lie
  // above half scale, where a decoder's 1/32767 scale for positive values reads one step
  // high, and 32767 reads beyond full scale. Speech at 8 bits has the same at its scale.
  const music = '/usr/share/games/etr/music/options1-jt.ogg';
  const loud = ['-i', music, '-t', '6', '-af', 'volume=5', '-c:a', 'flac', '-sample_fmt', 's16'];
  const ff = (...args) => {
    const r = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
    assert.equal(r.status, 0, String(r.stderr));
    return r.stdout;
  };
  const sources = [
    { tag: 'music.flac', make: (f) => ff(...loud, f) },
    { tag: 'music-flac.oga', make: (f) => ff(...loud, '-f', 'ogg', f) },
    { tag: 'speech-8bit.wav', make: (f) => spawnSync('sox', [`${SOUNDS_DIR}/Front_Center.wav`, '-b', '8', '-e', 'unsigned', f, 'gain', '6']) },
  ];
  for (const src of sources) {
    const file = `${out}/${src.tag}`;
    src.make(file);
    // What a user's decoder reads: ffmpeg's 16-bit decode of the same file, as a WAV for
    // the tool (whose libsndfile reads FLAC but not FLAC in Ogg).
    const decodedWav = `${file}-ffmpeg.wav`;
    ff('-i', file, '-c:a', 'pcm_s16le', decodedWav);
    const values = wavData(readFileSync(decodedWav)).data;
    let high = 0;
    for (let i = 0; i < values.length; i += 2) high += values.readInt16LE(i) >= 16384;
    assert.ok(high > 100, `${src.tag}: ${high} samples at half scale or above`);
    const want = toolRun(src.tag.endsWith('.oga') ? decodedWav : file);
    assert.ok(want.data, want.error);

    const page = await openPage();
    await page.click('#bypass');
    assert.equal(await loadAndWait(page, file), 'done');
    const bypassed = wavData(await download(page, `${out}/${src.tag}-bypass-page.wav`)).data;
    assert.equal(bypassed.length, values.length);
    let off = 0;
    for (let i = 0; i < values.length; i += 2) off += bypassed.readInt16LE(i) !== values.readInt16LE(i);
    assert.equal(off, 0, `${src.tag}: samples not the file's own (of ${values.length / 2})`);
    assert.match(await page.textContent('#file-info'), /rounded to 16 bits\)\.$/, `${src.tag}: no sample clipped`);

    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await page.click('#bypass');
    await page.waitForFunction(() => document.body.dataset.state === 'done');
    const processed = wavData(await download(page, `${out}/${src.tag}-page.wav`)).data;
    assert.ok(Buffer.compare(processed, want.data) === 0, `${src.tag}: the download equals the tool's output`);
    await page.context().close();
  }
});

// ---- Loudness targets: the page's search against the native tool's --target ----------

// The tool on a file; returns its report's target fields.
function toolTarget(src, dst, target, truePeak = null) {
  const report = `${dst}.json`;
  const args = ['-q', '-y', '--report', report, '--target', String(target)];
  if (truePeak != null) args.push('--true-peak', String(truePeak));
  const r = spawnSync(tool, [...args, src, dst]);
  assert.equal(r.status, 0, `the tool failed: ${r.stderr}`);
  return JSON.parse(readFileSync(report, 'utf8')).target;
}

async function setTarget(page, lufs) {
  if (!(await page.isChecked('#target-on'))) await page.check('#target-on');
  await page.fill('#target', String(lufs));
  await page.press('#target', 'Enter');
}


const shownTarget = (page) => page.evaluate(() => JSON.parse(document.body.dataset.target ?? 'null'));

test('a loudness target: the download equals the tool\'s --target output byte for byte', async () => {
  const c = cases[0];
  const file = `${out}/${c.tag}.wav`;
  writeWav(file, c.samples, c.rate, c.channels);
  const page = await openPage();
  for (const [lufs, truePeak] of [[-16, -1], [-23, null]]) {
    const want = toolTarget(file, `${out}/target${lufs}-tool.wav`, lufs, truePeak);
    await applySettings(page, { ...D, limiter: truePeak != null, ceilingDbtp: truePeak ?? -1 });
    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await setTarget(page, lufs);
    if (await page.evaluate(() => document.body.dataset.state === 'waiting')) {
      assert.equal(await loadAndWait(page, file), 'done');
    }
    await page.waitForFunction((l) => document.body.dataset.state === 'done' &&
      JSON.parse(document.body.dataset.target ?? 'null')?.lufs === l, lufs);
    const got = await shownTarget(page);
    assert.equal(got.step, want.step);
    assert.equal(got.trimDb.toFixed(2), want.trim_db.toFixed(2));
    assert.equal(got.reached, want.reached);
    assert.ok(Math.abs(got.reachedLufs - want.reached_lufs) < 0.01, `${got.reachedLufs} vs ${want.reached_lufs}`);
    const text = await page.textContent('#target-text');
    const gain = want.input_gain_db > 0 ? `, input gain \\+${want.input_gain_db.toFixed(2)} dB` : '';
    assert.match(text, new RegExp(`^Target ${lufs === -16 ? '−16.0' : '−23.0'} LUFS: gain step \\+?${want.step}${gain}, trim `));
    const { data } = wavData(await download(page, `${out}/target${lufs}-page.wav`));
    const tool16 = wavData(readFileSync(`${out}/target${lufs}-tool.wav`)).data;
    assert.ok(Buffer.compare(data, tool16) === 0, `target ${lufs}: the download equals the tool's output`);
  }
  // Off again: the plain result, and no target line.
  await page.uncheck('#target-on');
  await page.waitForFunction(() => document.body.dataset.state === 'done' && !document.body.dataset.target);
  assert.equal(await page.isHidden('#target-text'), true);
  await page.context().close();
});

test('an unreachable target: the nearest result, and the reason', async () => {
  const c = cases[0];
  const file = `${out}/${c.tag}.wav`;
  const want = toolTarget(file, `${out}/target-5-tool.wav`, -5);
  assert.equal(want.reached, false);
  const page = await openPage();
  await setTarget(page, -5);
  assert.equal(await loadAndWait(page, file), 'done');
  const got = await shownTarget(page);
  assert.equal(got.reached, false);
  assert.equal(got.why, want.why_not_closer);
  assert.equal(got.step, 9);
  assert.ok((await page.textContent('#target-text')).endsWith(`${want.why_not_closer}.`));
  assert.equal(await page.getAttribute('#target-text', 'class'), 'info missed');
  const { data } = wavData(await download(page, `${out}/target-5-page.wav`));
  assert.ok(Buffer.compare(data, wavData(readFileSync(`${out}/target-5-tool.wav`)).data) === 0);
  await page.screenshot({ path: `${out}/screenshots/target-unreachable-1280x800.png`, fullPage: true });
  await page.context().close();
});

// Last in the file: it also checks what every test before it saw.
test('screenshots at 1280x800 and at phone width; no console error and no request elsewhere', async () => {
  for (const [name, viewport] of [['desktop-1280x800', { width: 1280, height: 800 }], ['phone-390x844', { width: 390, height: 844 }]]) {
    const page = await openPage(viewport);
    // Boost, clarity and the limiter: every curve of the gains picture moves.
    await applySettings(page, { ...D, gain: 9, clarity: 2, limiter: true, ceilingDbtp: -1.5 });
    assert.equal(await loadAndWait(page, `${out}/${cases[0].tag}.wav`), 'done');
    // Nothing may stick out sideways at either width.
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page wider than the screen by ${overflow} px`);
    await page.screenshot({ path: `${out}/screenshots/${name}.png` });
    await page.screenshot({ path: `${out}/screenshots/${name}-full.png`, fullPage: true });
    await page.context().close();
  }
  assert.deepEqual(consoleErrors, []);
  assert.deepEqual(foreignRequests, [], 'the page asked for nothing beyond its own files');
});
