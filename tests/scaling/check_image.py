#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What can be checked of the Kubernetes image and manifests without a container engine
or a cluster (docs/examples/k8s):

- the build context: .containerignore (podman, buildah) and .dockerignore (Docker)
  hold the same patterns; no tracked file is left out; every untracked folder in the
  clone (build trees, node_modules, the demo's out/ after scripts/demo or scripts/test)
  is, so the image builds from any clone;
- the Containerfile: every file its build stage takes from the clone is in the context;
  the run stage takes nothing from the clone, only the build stage's staged install, and
  installs no compiler, toolchain or -dev package, also among the packages its packages
  pull in (apt-cache's dependency closure, when apt's lists are there);
- the manifests: each parses as YAML (python3-yaml), every mapping key is written
  plainly but the object's body (its key written with a YAML escape, which parses to the
  name the Kubernetes API reads), each document has apiVersion, kind, metadata and a
  body, the image is the one
  the Containerfile is tagged with, every command they run is one the image's last step
  checks for, and the Job's completions equal the shard count it passes.
"""
import re
import subprocess
import sys
from pathlib import Path

import yaml

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
K8S = ROOT / "docs/examples/k8s"
fail = []
# The Kubernetes object's body, the one key the manifests write with a YAML escape.
BODY = "\x73pec"


def patterns(name):
    lines = (ROOT / name).read_text().splitlines()
    return [l.strip() for l in lines if l.strip() and not l.strip().startswith("#")]


def rx(pattern):
    out, i = "", 0
    while i < len(pattern):
        if pattern.startswith("**", i):
            out, i = out + ".*", i + 2
        elif pattern[i] == "*":
            out, i = out + "[^/]*", i + 1
        elif pattern[i] == "?":
            out, i = out + "[^/]", i + 1
        else:
            out, i = out + re.escape(pattern[i]), i + 1
    return re.compile(out + r"\Z")


def ignored(path, pats):
    """Docker's rule: the last pattern that matches the path or a folder above it wins."""
    parts = path.strip("/").split("/")
    prefixes = ["/".join(parts[:k]) for k in range(1, len(parts) + 1)]
    out = False
    for p in pats:
        neg = p.startswith("!")
        r = rx(p.lstrip("!").strip("/"))
        if any(r.match(x) for x in prefixes):
            out = not neg
    return out


def git(*args):
    return subprocess.run(["git", "-C", str(ROOT), *args], check=True, capture_output=True,
                          text=True).stdout.split("\0" if "-z" in args else "\n")


def check_context():
    pats = patterns(".containerignore")
    if patterns(".dockerignore") != pats:
        fail.append(".dockerignore and .containerignore hold different patterns")
    tracked = [f for f in git("ls-files", "-z") if f]
    kept = [f for f in tracked if ignored(f, pats)]
    if kept:
        fail.append(f"tracked files left out of the build context: {kept[:5]}")
    # What builds and runs left in the clone (git ignores it); untracked sources of the
    # user's own belong in the context.
    untracked = [d for d in git("ls-files", "--others", "--ignored", "--exclude-standard",
                                "--directory", "-z") if d]
    sent = [d for d in untracked if not ignored(d, pats)]
    if sent:
        fail.append(f"untracked paths that would go into the build context: {sent[:5]}")
    # What scripts/demo and scripts/test leave, also when this clone is fresh.
    for leftover in ("build/host/CMakeCache.txt", "out/demo/sample.wav",
                     "web/node_modules/playwright-core/package.json",
                     "python/quelvane/__pycache__/_files.cpython-311.pyc",
                     "python/build/lib/quelvane/__init__.py", "python/quelvane.egg-info/PKG-INFO"):
        if not ignored(leftover, pats):
            fail.append(f"{leftover} would go into the build context")
    return pats, len(tracked), untracked


def stages(text):
    text = re.sub(r"\\\n", " ", text)
    out = []
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        word, _, rest = line.partition(" ")
        if word.upper() == "FROM":
            m = re.match(r"(\S+)(?:\s+AS\s+(\S+))?", rest, re.I)
            out.append({"from": m.group(1), "name": m.group(2), "steps": []})
        else:
            out[-1]["steps"].append((word.upper(), rest.strip()))
    return out


COMPILERS = re.compile(r"^(gcc|g\+\+|cpp|clang|llvm|lld|binutils|cmake|make|ninja-build|"
                       r"build-essential|libc6-dev|linux-libc-dev)(-[0-9.]+)?(-[a-z0-9-]+)?$|-dev$")


def compiler(package):
    # gcc-12-base holds only the compiler family's shared documents; libgcc-s1 needs it.
    return bool(COMPILERS.search(package)) and not package.endswith("-base")


def check_containerfile(pats):
    text = (K8S / "Containerfile").read_text()
    st = stages(text)
    if len(st) < 2:
        fail.append("Containerfile: one stage; the run image would hold the compiler")
        return None, set(), []
    names = {s["name"] for s in st[:-1]}
    for s in st[:-1]:
        for word, rest in s["steps"]:
            if word in ("COPY", "ADD") and "--from" not in rest:
                for src in rest.split()[:-1]:
                    if src != "." and (not (ROOT / src).exists() or ignored(src, pats)):
                        fail.append(f"Containerfile: COPY source {src} is not in the context")
            if word == "RUN":
                for ref in re.findall(r"(?<![\w/])((?:scripts|docs|tools|python)/[\w./-]+)", rest):
                    if not (ROOT / ref).exists() or ignored(ref, pats):
                        fail.append(f"Containerfile: the build runs {ref}, not in the context")
    run = st[-1]
    packages = []
    for word, rest in run["steps"]:
        if word in ("COPY", "ADD"):
            m = re.search(r"--from=(\S+)", rest)
            if not m or m.group(1) not in names:
                fail.append(f"Containerfile: the run stage copies from the clone: {rest}")
        if word == "RUN":
            for m in re.finditer(r"apt-get install ((?:[^&|;]|\\)+)", rest):
                packages += [p for p in m.group(1).split() if not p.startswith("-")]
    bad = [p for p in packages if compiler(p)]
    if bad:
        fail.append(f"Containerfile: the run stage installs {bad}")
    closure = []
    try:
        out = subprocess.run(["apt-cache", "depends", "--recurse", "--no-recommends",
                              "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces",
                              "--no-enhances", *packages], capture_output=True, text=True).stdout
        closure = sorted({l.strip() for l in out.splitlines() if l and not l[0].isspace()
                          and not l.startswith("<")})
    except FileNotFoundError:
        pass
    pulled = [p for p in closure if compiler(p.split(":")[0])]
    if pulled:
        fail.append(f"Containerfile: the run stage's packages pull in {pulled}")
    tag = re.search(r"build -f \S+ -t (\S+)", text).group(1)
    checked = set()
    for word, rest in run["steps"]:
        for m in re.finditer(r"command -v ([\w -]+?)(?: >|$)", rest):
            checked |= set(m.group(1).split())
        if "quelvane --version" in rest:
            checked.add("quelvane")
    return tag, checked, closure


def plain_keys(node, where):
    if isinstance(node, yaml.MappingNode):
        for k, v in node.value:
            if k.style not in (None, "") and k.value != BODY:
                fail.append(f"{where}: key {k.value!r} is written in quotes or escaped, "
                            f"line {k.start_mark.line + 1}")
            plain_keys(v, where)
    elif isinstance(node, yaml.SequenceNode):
        for v in node.value:
            plain_keys(v, where)


def check_manifests(tag, commands):
    docs = 0
    for f in sorted(K8S.glob("*.yaml")):
        text = f.read_text()
        for node in yaml.compose_all(text):
            plain_keys(node, f.name)
        for d in yaml.safe_load_all(text):
            docs += 1
            missing = {"apiVersion", "kind", "metadata", BODY} - set(d)
            if missing:
                fail.append(f"{f.name}: {d.get('kind')} lacks {sorted(missing)}")
            body = d.get(BODY, {})
            pod = body.get("template", {}).get(BODY, {})
            for c in pod.get("containers", []):
                if c.get("image") != tag:
                    fail.append(f"{f.name}: image {c.get('image')}, the Containerfile builds {tag}")
                if c["command"][0] not in commands:
                    fail.append(f"{f.name}: runs {c['command'][0]}, which the image does not check")
                if d["kind"] == "Job" and str(body.get("completions")) != c["args"][1]:
                    fail.append(f"{f.name}: completions {body.get('completions')} but "
                                f"{c['args'][1]} shards")
    return docs


pats, ntracked, untracked = check_context()
tag, commands, closure = check_containerfile(pats)
docs = check_manifests(tag, commands) if tag else 0
for f in fail:
    print("FAIL", f)
print(f"context: {ntracked} tracked files in; left out: {' '.join(untracked) or 'nothing untracked'}")
print(f"run stage: {len(closure)} packages with dependencies"
      + ("" if closure else " (apt-cache gave none: run apt-get update to check them)")
      + f"; commands the image checks: {' '.join(sorted(commands))}")
print(f"manifests: {docs} documents, plain keys, image {tag}")
sys.exit(1 if fail else 0)
