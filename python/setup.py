# SPDX-License-Identifier: MIT
"""Builds quelvane._host against the host layer built in this clone.

The extension links the host layer's static archive (position-independent), so the
installed package needs no library path at run time and moves to any machine with the
same Python and NumPy. Build the archive first (scripts/install-python does both):

    cmake --preset host && cmake --build --preset host --target quelvane_host
"""
import glob
import os

import numpy
from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
INCLUDE = os.path.join(ROOT, "host", "include")
# Release-like presets first: the host preset is the one scripts/install-python builds.
PRESETS = ("host", "release", "bench")
WARNINGS = ["-Wall", "-Wextra", "-Wconversion", "-Wsign-conversion", "-Wshadow"]


def find_archive() -> str:
    for preset in PRESETS:
        hits = sorted(glob.glob(os.path.join(ROOT, "build", preset, "**", "libquelvane_host.a"),
                                recursive=True))
        if hits:
            return hits[0]
    raise SystemExit(
        "quelvane: the host layer is not built in %s; run scripts/install-python, or first\n"
        "  cmake --preset host && cmake --build --preset host --target quelvane_host" % ROOT)


archive = find_archive()
setup(
    packages=["quelvane"],
    package_data={"quelvane": ["py.typed", "*.pyi"]},
    ext_modules=[
        Extension(
            "quelvane._host",
            sources=["quelvane/_host.c"],
            include_dirs=[INCLUDE],
            # NumPy's headers are not system headers: keep our warning set to our code.
            extra_compile_args=["-std=c11", "-O2", "-isystem", numpy.get_include()] + WARNINGS,
            extra_objects=[archive],
            extra_link_args=["-Wl,--exclude-libs,ALL", "-lm"],
            depends=[archive, os.path.join(INCLUDE, "quelvane_host.h"),
                     os.path.join(INCLUDE, "quelvane_target.h"),
                     os.path.join(INCLUDE, "quelvane_input.h"),
                     os.path.join(INCLUDE, "quelvane_meter.h"),
                     os.path.join(INCLUDE, "quelvane_report.h")],
        )
    ],
)
