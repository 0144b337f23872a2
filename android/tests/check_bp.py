#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The platform build files a vendor tree takes (Android.bp, android/Android.bp) and the
effects configuration entry (android/audio_effects.xml), checked without a platform
tree: each Blueprint file parses (a reader of Blueprint's syntax: modules of properties
with strings, booleans, integers, lists and maps; comments; trailing commas); every file
and folder a module names exists inside the file's own folder, as Soong requires; every
library a module links is defined; the engine's and the host layer's source lists are
CMake's; the effect's version script exports the library record the framework looks
up; and the XML parses and names the effect's implementation UUID."""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
TOKEN = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|"(?:[^"\\]|\\.)*"|[A-Za-z_][A-Za-z0-9_]*|-?\d+|[{}\[\]:,=+]',
                   re.S)


def tokens(text, name):
    out, pos = [], 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise SyntaxError(f"{name}: unexpected {text[pos:pos + 20]!r}")
        t = m.group(0)
        if not (t.isspace() or t.startswith("//") or t.startswith("/*")):
            out.append(t)
        pos = m.end()
    return out


class Parser:
    def __init__(self, toks, name):
        self.t, self.i, self.name = toks, 0, name

    def peek(self):
        return self.t[self.i] if self.i < len(self.t) else None

    def take(self, want=None):
        t = self.peek()
        if t is None or (want is not None and t != want):
            raise SyntaxError(f"{self.name}: expected {want or 'a token'}, got {t!r}")
        self.i += 1
        return t

    def value(self):
        t = self.take()
        if t.startswith('"'):
            return t[1:-1]
        if t in ("true", "false"):
            return t == "true"
        if re.fullmatch(r"-?\d+", t):
            return int(t)
        if t == "[":
            items = []
            while self.peek() != "]":
                items.append(self.value())
                if self.peek() != "]":
                    self.take(",")
            self.take("]")
            return items
        if t == "{":
            return self.props("}")
        raise SyntaxError(f"{self.name}: bad value {t!r}")

    def props(self, end):
        d = {}
        while self.peek() != end:
            key = self.take()
            if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", key):
                raise SyntaxError(f"{self.name}: bad property name {key!r}")
            self.take(":")
            if key in d:
                raise SyntaxError(f"{self.name}: {key} given twice")
            d[key] = self.value()
            if self.peek() != end:
                self.take(",")
        self.take(end)
        return d

    def modules(self):
        mods = []
        while self.peek() is not None:
            kind = self.take()
            self.take("{")
            mods.append((kind, self.props("}")))
        return mods


def cmake_list(path, var):
    text = (ROOT / path).read_text()
    m = re.search(r"set\(" + var + r"\s+([^)]*)\)", text)
    return m.group(1).split()


def main():
    fail = []
    modules = {}
    for bp in (ROOT / "Android.bp", ROOT / "android" / "Android.bp"):
        rel = bp.relative_to(ROOT)
        for kind, props in Parser(tokens(bp.read_text(), rel), rel).modules():
            name = props.get("name")
            if not name:
                fail.append(f"{rel}: a {kind} without a name")
                continue
            modules[name] = (kind, props, bp.parent)
    for name, (kind, props, folder) in modules.items():
        for key in ("srcs", "local_include_dirs", "export_include_dirs", "version_script"):
            paths = props.get(key, [])
            for p in [paths] if isinstance(paths, str) else paths:
                if p.startswith("/") or ".." in Path(p).parts:
                    fail.append(f"{name}: {key} {p} is outside its folder")
                elif not (folder / p).exists():
                    fail.append(f"{name}: {key} {p} does not exist")
        for key in ("defaults", "static_libs", "whole_static_libs", "header_libs",
                    "export_header_lib_headers"):
            for lib in props.get(key, []):
                if lib not in modules:
                    fail.append(f"{name}: {key} names {lib}, which no file defines")
    srcs = lambda n: modules[n][1]["srcs"] if n in modules else []
    want = {"libquelvane_engine": ["src/" + s for s in cmake_list("src/CMakeLists.txt", "ZQ_SOURCES")],
            "libquelvane_host": ["host/" + s for s in cmake_list("host/CMakeLists.txt", "QVH_SOURCES")]}
    for name, files in want.items():
        if sorted(srcs(name)) != sorted(files):
            fail.append(f"{name}: sources {sorted(srcs(name))} differ from CMake's {sorted(files)}")
    fx = modules.get("libquelvanefx")
    if not fx:
        fail.append("no libquelvanefx module")
    else:
        script = (fx[2] / fx[1].get("version_script", "")).read_text()
        if not re.search(r"global:\s*AELI;\s*local:\s*\*;", script):
            fail.append("libquelvanefx: its version script does not export AELI alone")
        if fx[1].get("relative_install_path") != "soundfx" or fx[1].get("vendor") is not True:
            fail.append("libquelvanefx: not installed to the vendor's soundfx folder")
    header = (ROOT / "android/include/quelvane_effect.h").read_text()
    uuid = re.search(r'QUELVANE_EFFECT_UUID_STR "([0-9a-f-]+)"', header).group(1)
    conf = ET.parse(ROOT / "android/audio_effects.xml").getroot()
    ns = {"c": "http://schemas.android.com/audio/audio_effects_conf/v2_0"}
    lib = conf.find("c:libraries/c:library", ns)
    eff = conf.find("c:effects/c:effect", ns)
    if lib is None or lib.get("path") != "libquelvanefx.so":
        fail.append("audio_effects.xml: no library entry for libquelvanefx.so")
    if eff is None or eff.get("uuid") != uuid or eff.get("library") != (lib.get("name") if lib is not None else None):
        fail.append(f"audio_effects.xml: the effect entry does not name {uuid} in that library")
    for f in fail:
        print("FAIL", f)
    print(f"Blueprint modules: {', '.join(sorted(modules))}; audio_effects.xml: effect {uuid}")
    return 1 if fail else 0


if __name__ == "__main__":
    sys.exit(main())
