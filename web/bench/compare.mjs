// SPDX-License-Identifier: MIT
// The chain benchmark natively and in Node.js (WebAssembly), side by side: ns per
// stereo pair of each, their ratio, and the target of at most twice the native time.
//   node web/bench/compare.mjs NATIVE_BUILD WASM_BUILD [ROUNDS]
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const [nativeBuild, wasmBuild, rounds = '7'] = process.argv.slice(2);
if (!nativeBuild || !wasmBuild) {
  console.error('usage: compare.mjs NATIVE_BUILD WASM_BUILD [ROUNDS]');
  process.exit(2);
}
const runWasi = fileURLToPath(new URL('../node/run-wasi.mjs', import.meta.url));
const parse = (text) =>
  Object.fromEntries(text.trim().split('\n').map((l) => {
    const m = l.match(/^(.*?)\s+([\d.]+) ns\/pair$/);
    return [m[1], Number(m[2])];
  }));
const native = parse(execFileSync(`${nativeBuild}/web/zq_chain_bench`, [rounds]).toString());
const wasm = parse(execFileSync(process.execPath,
  ['--no-warnings', runWasi, `${wasmBuild}/web/zq_chain_bench.wasm`, rounds]).toString());
console.log(`ns per stereo pair, fastest of ${rounds} rounds (Node.js ${process.version})`);
console.log(`${'chain'.padEnd(46)} ${'native'.padStart(8)} ${'wasm'.padStart(8)}  ratio  target <= 2x`);
for (const [name, n] of Object.entries(native)) {
  const w = wasm[name];
  const ratio = w / n;
  console.log(`${name.padEnd(46)} ${n.toFixed(2).padStart(8)} ${w.toFixed(2).padStart(8)}  ` +
    `${ratio.toFixed(2).padStart(5)}  ${ratio <= 2 ? 'met' : 'not met'}`);
}
