// SPDX-License-Identifier: MIT
// Decoded floats of integer sources back at the host layer's full scale, for both ways
// decoders scale them (v / 2^(b-1) throughout, or v / (2^(b-1) - 1) above zero, as
// Chromium does, by a division or by a multiply with the reciprocal), at 16 and 8 bits;
// and the first NaN or infinity located by frame and channel.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { firstNonFinite, toFullScale } from '../site/engine.mjs';

test('every integer value comes back at v / 2^(b-1), whichever scale the decoder used', () => {
  for (const bits of [16, 8]) {
    const neg = 2 ** (bits - 1), pos = neg - 1;
    const values = Array.from({ length: 2 * neg }, (_, i) => i - neg);
    const want = Float32Array.from(values, (v) => v / neg);
    const scales = {
      throughout: (v) => v / neg,
      'divided above zero': (v) => (v > 0 ? v / pos : v / neg),
      'reciprocal above zero': (v) => (v > 0 ? Math.fround(v * Math.fround(1 / pos)) : v / neg),
    };
    for (const [name, scale] of Object.entries(scales)) {
      const got = toFullScale(Float32Array.from(values, scale), bits);
      let bad = 0;
      for (let i = 0; i < got.length; i++) bad += got[i] !== want[i];
      assert.equal(bad, 0, `${bits} bits, ${name}`);
    }
  }
  // Worked values at 16 bits: 16384 / 32767 read at 32768 is 16384.5, one step high
  // after rounding; 32767 / 32767 is 1.0, beyond full scale.
  assert.deepEqual(Array.from(toFullScale(Float32Array.from([16384 / 32767, 1, -1, 0]), 16)),
    [0.5, 32767 / 32768, -1, 0]);
  // Only negative values and zeros: the two scales agree, nothing to change.
  const quiet = Float32Array.from([-0.5, 0, -1 / 32768]);
  assert.deepEqual(Array.from(toFullScale(quiet.slice(), 16)), Array.from(quiet));
});

test('the first NaN or infinity, by frame and channel', () => {
  assert.equal(firstNonFinite(Float32Array.from([0, 1, -1, 0.5]), 2), null);
  assert.deepEqual(firstNonFinite(Float32Array.from([0, 1, -1, NaN, Infinity]), 2), { frame: 1, channel: 1, nan: true });
  assert.deepEqual(firstNonFinite(Float32Array.from([0, -Infinity, NaN]), 1), { frame: 1, channel: 0, nan: false });
});
