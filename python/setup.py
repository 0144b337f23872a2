# SPDX-License-Identifier: MIT
"""Builds quelvane._host with the engine and the host layer compiled in.

No CMake step and no project script: `pip install ./python`, `pip wheel ./python` and
an sdist (`python3 -m build --sdist`, which carries the sources under csrc/) compile
the engine's and the host layer's units themselves (engine_build.py) and link them into
the extension, which exports nothing but its init function. The wheel needs no library
of this project, nor any other, at run time beyond libc, libm and NumPy.
"""
import os
import sys

import numpy
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_build  # noqa: E402  (beside this file, in a clone and in an sdist)

WARNINGS = ["-Wall", "-Wextra", "-Wconversion", "-Wsign-conversion", "-Wshadow"]


class BuildExt(build_ext):
    """Compiles the engine and host units first, then links them into the extension."""

    def build_extension(self, ext):
        root = engine_build.source_root()
        ext.include_dirs = engine_build.include_dirs(root)[:1]
        objs = engine_build.compile_units(self.compiler, root,
                                          os.path.join(self.build_temp, "engine"))
        ext.extra_objects = objs
        ext.depends = [u[0] for u in engine_build.units(root)]
        ext.extra_link_args = [
            "-Wl,--version-script=" + engine_build.export_map(self.build_temp, "PyInit__host"),
            "-lm"]
        super().build_extension(ext)


class Sdist(sdist):
    """An sdist that builds alone: the engine's and host layer's sources go in csrc/."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        engine_build.copy_sources(engine_build.source_root(), os.path.join(base_dir, "csrc"))


setup(
    packages=["quelvane"],
    package_data={"quelvane": ["py.typed", "*.pyi"]},
    cmdclass={"build_ext": BuildExt, "sdist": Sdist},
    ext_modules=[
        Extension(
            "quelvane._host",
            sources=["quelvane/_host.c"],
            # NumPy's headers are not system headers: keep our warning set to our code.
            # No fused multiply-add: the level sums round as the tool's do.
            extra_compile_args=["-std=c11", "-O2", "-ffp-contract=off", "-isystem",
                                numpy.get_include()] + WARNINGS,
        )
    ],
)
