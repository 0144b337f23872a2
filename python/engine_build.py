# SPDX-License-Identifier: MIT
"""How the package compiles the engine and the host layer without CMake.

The source lists come from the CMake files themselves (the engine's ZQ_SOURCES, the host
layer's QVH_SOURCES and the files it builds at -O3), so a unit added there is compiled
here too. The flags are the CMake build's: the portable primitives (ZQ_FXP_IMPL=1), no
exceptions or RTTI, and no contraction of a*b+c into a fused multiply-add, so the float
stages give the same bits as the tool's build. setup.py links the objects into the
extension; python/bench/bench_binding.py links the same objects into its C reference.

In a clone the sources are the clone's (ROOT = python/..); an sdist carries a copy of
them under csrc/ with the same layout.
"""
from __future__ import annotations

import os
import re
import shutil
from concurrent.futures import ThreadPoolExecutor
from typing import Dict, List, Sequence, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))

#: What an sdist copies from the clone: the engine, the host layer and their CMake lists.
SDIST_TREES = ("include", "src", "host/include", "host/src")
SDIST_FILES = ("VERSION", "src/CMakeLists.txt", "host/CMakeLists.txt")

ENGINE_FLAGS = ["-fno-exceptions", "-fno-rtti", "-fvisibility=hidden",
                "-fvisibility-inlines-hidden"]
HOST_FLAGS = ["-fno-exceptions", "-fno-rtti", "-ffp-contract=off",
              "-fvisibility-inlines-hidden"]
# The portable primitives: the same bits on every machine the wheel may land on.
ENGINE_DEFINES = [("ZQ_FXP_IMPL", "1")]


def source_root() -> str:
    """The folder holding include/, src/ and host/: the clone, or the sdist's copy."""
    for root in (os.path.dirname(HERE), os.path.join(HERE, "csrc")):
        if os.path.isfile(os.path.join(root, "host", "CMakeLists.txt")) and \
                os.path.isfile(os.path.join(root, "src", "CMakeLists.txt")):
            return root
    raise SystemExit("quelvane: the engine's sources are not found next to %s (a clone's "
                     "python/ folder, or an sdist with csrc/)" % HERE)


def _cmake_list(text: str, name: str, path: str) -> List[str]:
    m = re.search(r"set\(\s*%s\s+([^)]*)\)" % name, text)
    if not m:
        raise SystemExit("quelvane: no set(%s ...) in %s" % (name, path))
    return [w for w in m.group(1).split() if not w.startswith("#")]


def units(root: str) -> List[Tuple[str, List[str], List[Tuple[str, str]]]]:
    """(source, extra flags, defines) for every unit the host archive holds."""
    host_cm = os.path.join(root, "host", "CMakeLists.txt")
    src_cm = os.path.join(root, "src", "CMakeLists.txt")
    with open(host_cm, encoding="utf-8") as f:
        host_text = f.read()
    with open(src_cm, encoding="utf-8") as f:
        src_text = f.read()
    # Per-file options (the vectorised loops at -O3), keyed by the file's path.
    per_file: Dict[str, List[str]] = {}
    for files, opts in re.findall(
            r"set_source_files_properties\(([^)]*?)PROPERTIES\s+COMPILE_OPTIONS\s+\"([^\"]*)\"",
            host_text):
        for s in files.split():
            per_file[s] = opts.split(";")
    out = []
    for s in _cmake_list(src_text, "ZQ_SOURCES", src_cm):
        out.append((os.path.join(root, "src", s), ENGINE_FLAGS, ENGINE_DEFINES))
    for s in _cmake_list(host_text, "QVH_SOURCES", host_cm):
        out.append((os.path.join(root, "host", s), HOST_FLAGS + per_file.get(s, []),
                    ENGINE_DEFINES))
    return out


def include_dirs(root: str) -> List[str]:
    return [os.path.join(root, "host", "include"), os.path.join(root, "include"),
            os.path.join(root, "src")]


def jobs() -> int:
    """Parallel compiles: ZQ_JOBS if set, else the CPUs this process may run on."""
    if os.environ.get("ZQ_JOBS", "").isdigit() and int(os.environ["ZQ_JOBS"]) > 0:
        return int(os.environ["ZQ_JOBS"])
    return max(1, len(os.sched_getaffinity(0)))


def compile_units(compiler, root: str, build_temp: str, extra: Sequence[str] = ()) -> List[str]:
    """Compiles every unit with a distutils compiler; returns the object files."""
    incs = include_dirs(root)

    todo = units(root)
    # The objects' folders first: the compiles run on threads.
    for o in compiler.object_filenames([u[0] for u in todo], output_dir=build_temp):
        os.makedirs(os.path.dirname(o), exist_ok=True)

    def one(unit: Tuple[str, List[str], List[Tuple[str, str]]]) -> str:
        src, flags, defines = unit
        return compiler.compile([src], output_dir=build_temp, macros=defines, include_dirs=incs,
                                extra_postargs=["-std=c++17"] + list(flags) + list(extra))[0]

    with ThreadPoolExecutor(jobs()) as pool:
        return list(pool.map(one, todo))


def export_map(build_temp: str, init: str) -> str:
    """A version script that exports only the module's init function."""
    path = os.path.join(build_temp, "quelvane_ext.map")
    os.makedirs(build_temp, exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("{\n  global: %s;\n  local: *;\n};\n" % init)
    return path


def copy_sources(root: str, dest: str) -> None:
    """Copies what compile_units needs into dest (an sdist's csrc/)."""
    for tree in SDIST_TREES:
        shutil.copytree(os.path.join(root, tree), os.path.join(dest, tree), dirs_exist_ok=True)
    for f in SDIST_FILES:
        os.makedirs(os.path.dirname(os.path.join(dest, f)), exist_ok=True)
        shutil.copy2(os.path.join(root, f), os.path.join(dest, f))

