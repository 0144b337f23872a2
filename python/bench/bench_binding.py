#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What the Python binding costs over the host layer called from C.

Same signal (60 s of a music-like stereo programme at 48 kHz, int16), same settings
(the defaults), same call pattern: 10 ms blocks (480 frames), and the whole signal in
one call. The C side is host_blocks.c, linked with the same objects as the extension
and run in this process on the same arrays, so only the binding differs. C and Python
rounds alternate; each figure is the best of its rounds, in ns per stereo pair. Targets:
under 5 % on 10 ms blocks, under 2 % on whole signals. "out=" rows write into the
buffer the C side writes into; the others return a new array (whose first touch of
fresh pages is part of their cost).

Usage: python/bench/bench_binding.py [ROUNDS [SECONDS]]   (after scripts/install-python; needs
only a C compiler and this clone's sources, no CMake build)
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import quelvane

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def signal(seconds=60.0, rate=48000):
    rng = np.random.default_rng(1)
    t = np.arange(int(rate * seconds)) / rate
    level = 10 ** ((-38 + 35 * (0.5 - 0.5 * np.cos(2 * np.pi * t / 40))) / 20)
    env = np.exp(-((t * 2) % 1) * 4)
    x = (0.4 * np.sin(2 * np.pi * 55 * t) + 0.3 * np.sin(2 * np.pi * 440 * t) * env
         + 0.2 * np.sin(2 * np.pi * 659 * t) * env
         + 0.2 * rng.standard_normal(t.size) * (((t * 4) % 1) < 0.04)) * level
    st = np.stack([x, np.roll(x, 23) * 0.8], axis=1)
    return np.clip(np.round(st * 32767), -32768, 32767).astype(np.int16)


def build_c(tmp):
    """The C reference (host_blocks.c) and the host library's calls for the ctypes row,
    in one shared object linked from the same units and flags the extension is built
    with (python/engine_build.py): no CMake build needed."""
    sys.path.insert(0, os.path.join(ROOT, "python"))
    import engine_build
    from setuptools._distutils import ccompiler, sysconfig as dsc

    cc = ccompiler.new_compiler()
    dsc.customize_compiler(cc)
    root = engine_build.source_root()
    obj = os.path.join(tmp, "obj")
    objs = engine_build.compile_units(cc, root, obj)
    incs = engine_build.include_dirs(root)
    objs += cc.compile([os.path.join(HERE, "host_blocks.c")], output_dir=obj, include_dirs=incs,
                       extra_postargs=["-std=c11", "-O2"])
    so = os.path.join(tmp, "libqvh_bench.so")
    cc.link_shared_object(objs, so, libraries=["m"])
    import ctypes
    lib = ctypes.CDLL(so)
    lib.host_blocks_ns.restype = ctypes.c_double
    lib.host_blocks_ns.argtypes = [ctypes.c_void_p] * 3 + [ctypes.c_size_t] * 2
    lib.qvh_size.restype = ctypes.c_size_t
    return lib


def c_ns(lib, x, out, block):
    # On a cache line, as the extension places an engine's memory.
    mem = np.zeros(lib.qvh_size() + 64, np.uint8)
    base = (mem.ctypes.data + 63) & ~63
    v = lib.host_blocks_ns(base, x.ctypes.data, out.ctypes.data, x.shape[0], block)
    assert v > 0
    return v


def py_ns(x, out, block, use_out):
    """Python rounds: a fresh engine, then the calls a user writes. With use_out the
    output goes into the caller's buffer (the C side's, pages already touched);
    without, each call returns a new array (whose first touch is part of its cost)."""
    e = quelvane.Engine(48000)
    n = x.shape[0]
    if block == 0:
        t0 = time.perf_counter()
        e.process(x, out if use_out else None)
        return 1e9 * (time.perf_counter() - t0) / n
    proc = e.process
    blocks = [x[i:i + block] for i in range(0, n, block)]
    if use_out:
        outs = [out[i:i + block] for i in range(0, n, block)]
        t0 = time.perf_counter()
        for b, o in zip(blocks, outs):
            proc(b, o)
    else:
        t0 = time.perf_counter()
        for b in blocks:
            proc(b)
    return 1e9 * (time.perf_counter() - t0) / n


def ctypes_ns(lib, x, block):
    """The same calls through ctypes on the host library, with the least wrapping a
    binding needs (output array, data pointers): why the package uses an extension."""
    import ctypes
    vp = ctypes.c_void_p
    lib.qvh_settings_default_sized.argtypes = [vp, ctypes.c_size_t]
    lib.qvh_init.argtypes = [vp, ctypes.c_size_t, vp, ctypes.POINTER(vp)]
    lib.qvh_process_i16.argtypes = [vp, vp, vp, ctypes.c_size_t]
    settings = ctypes.create_string_buffer(256)
    # The sized form: the inline qvh_settings_default of C is out of ctypes' reach.
    lib.qvh_settings_default_sized(settings, len(settings))
    mem = np.zeros(lib.qvh_size() + 16, np.uint8)
    base = (mem.ctypes.data + 15) & ~15
    h = vp()
    assert lib.qvh_init(base, lib.qvh_size(), settings, ctypes.byref(h)) == 0
    proc, hv = lib.qvh_process_i16, h.value
    blocks = [x[i:i + block] for i in range(0, x.shape[0], block)]
    t0 = time.perf_counter()
    for b in blocks:
        o = np.empty_like(b)
        proc(hv, b.ctypes.data, o.ctypes.data, b.shape[0])
    return 1e9 * (time.perf_counter() - t0) / x.shape[0]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    x = signal(float(sys.argv[2]) if len(sys.argv) > 2 else 60.0)
    out = np.zeros_like(x)  # the C side's buffer and out='s: pages touched once, here
    with tempfile.TemporaryDirectory() as tmp:
        lib = build_c(tmp)
        best = {}
        for _ in range(rounds):
            for key, fn in [
                ("C 10 ms", lambda: c_ns(lib, x, out, 480)),
                ("Python 10 ms", lambda: py_ns(x, out, 480, False)),
                ("Python 10 ms, out=", lambda: py_ns(x, out, 480, True)),
                ("ctypes 10 ms", lambda: ctypes_ns(lib, x, 480)),
                ("C whole", lambda: c_ns(lib, x, out, 0)),
                ("Python whole", lambda: py_ns(x, out, 0, False)),
                ("Python whole, out=", lambda: py_ns(x, out, 0, True)),
            ]:
                v = fn()
                best[key] = min(best.get(key, v), v)
    print("binding cost, ns per stereo pair (best of %d rounds, %.0f s at 48 kHz, defaults; "
          "C and Python in one process on the same arrays)" % (rounds, x.shape[0] / 48000))
    for k, v in best.items():
        print("  %-20s %8.2f" % (k, v))
    for what, c, target in [("10 ms", "C 10 ms", 5.0), ("10 ms, out=", "C 10 ms", 5.0),
                            ("ctypes 10 ms", "C 10 ms", 5.0),
                            ("whole", "C whole", 2.0), ("whole, out=", "C whole", 2.0)]:
        name = what if what.startswith("ctypes") else "Python " + what
        over = 100.0 * (best[name] / best[c] - 1.0)
        per_call = (best[name] - best[c]) * (x.shape[0] if "whole" in what else 480)
        verdict = ("" if what.startswith("ctypes") else
                   "; target < %g %%: %s" % (target, "met" if over < target else "not met"))
        print("  %-19s vs C: %+6.1f %%  (%+.0f ns per call%s)" % (name, over, per_call, verdict))


if __name__ == "__main__":
    main()
