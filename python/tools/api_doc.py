#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the Python package's API reference (docs/python-api.md) from its docstrings.

    api_doc.py [OUT]        write OUT (default: docs/python-api.md of this clone)
    api_doc.py --check      exit 1 when the committed file differs from what the
                            installed package gives

Run it with the interpreter the package is installed for (scripts/install-python), so
that the compiled extension's docstrings are read too. The text depends only on the
docstrings and signatures, not on the machine or the package's version number.
"""
from __future__ import annotations

import inspect
import sys
from pathlib import Path
from typing import Any, Callable, List

ROOT = Path(__file__).resolve().parents[2]
DEFAULT_OUT = ROOT / "docs" / "python-api.md"


def _doc(obj: Any) -> str:
    return inspect.cleandoc(obj.__doc__ or "").strip()


def _block(text: str) -> List[str]:
    """A docstring as Markdown: kept verbatim in a text block, since the docstrings are
    laid out for help() (indented argument lists, doctest sessions)."""
    return ["```text", text, "```", ""] if text else []


class _Text:
    """An annotation kept as written: postponed annotations are strings, which the
    signature would otherwise print with quotes."""

    def __init__(self, text: str) -> None:
        self.text = text

    def __repr__(self) -> str:
        return self.text


def _unquoted(sig: inspect.Signature) -> inspect.Signature:
    def text(a: Any) -> Any:
        return _Text(a) if isinstance(a, str) else a

    params = [p.replace(annotation=text(p.annotation)) for p in sig.parameters.values()]
    return sig.replace(parameters=params, return_annotation=text(sig.return_annotation))


def _signature(name: str, obj: Callable[..., Any]) -> str:
    try:
        sig = str(_unquoted(inspect.signature(obj)))
    except (TypeError, ValueError):
        # C methods without a text signature: their docstring's first line carries it.
        first = (_doc(obj).splitlines() or [""])[0]
        short = name.rsplit(".", 1)[-1]
        sig = first[len(short):] if first.startswith(short + "(") else "(...)"
    return name + sig.replace("(self, ", "(", 1).replace("(self)", "()", 1)


def _public(module: Any) -> List[str]:
    names = list(getattr(module, "__all__", []))
    for n, v in vars(module).items():
        if n.startswith("_") or n in names:
            continue
        if (inspect.isfunction(v) or inspect.isclass(v)) and v.__module__ == module.__name__:
            names.append(n)
    return names


def _value(v: Any) -> str:
    if isinstance(v, dict):
        return "{" + ", ".join("%r: %r" % kv for kv in v.items()) + "}"
    return repr(v)


def _class(qual: str, cls: type) -> List[str]:
    out = ["### class `%s`" % _signature(qual, cls).replace(" -> None", ""), ""] + _block(_doc(cls))
    members = []
    for base in reversed(cls.__mro__[:-1]):  # the C base's methods, then the overrides
        for n, v in vars(base).items():
            if n.startswith("_") and n != "__init__":
                continue
            members.append(n)
    seen = set()
    for n in members:
        if n in seen or n == "__init__":
            continue
        seen.add(n)
        v = inspect.getattr_static(cls, n)
        if isinstance(v, property):
            out += ["#### property `%s.%s`" % (qual, n), ""] + _block(_doc(v))
        elif callable(v) or inspect.ismethoddescriptor(v):
            f = getattr(cls, n)
            doc = _doc(f)
            sig = _signature("%s.%s" % (qual, n), f)
            if doc.startswith(n + "("):
                doc = "\n".join(doc.splitlines()[1:]).strip()  # the signature again
            out += ["#### `%s`" % sig, ""] + _block(doc)
    return out


def render() -> str:
    import quelvane
    import quelvane.dask

    out = [
        "# quelvane Python API",
        "",
        "Generated from the package's docstrings by `python/tools/api_doc.py`; do not edit.",
        "The guide with examples is [python.md](python.md).",
        "",
    ]
    for module in (quelvane, quelvane.dask):
        out += ["## module `%s`" % module.__name__, ""] + _block(_doc(module))
        for n in _public(module):
            v = getattr(module, n)
            qual = "%s.%s" % (module.__name__, n)
            if n == "__version__":
                out += ["### `%s`" % qual, "", "The package's version string.", ""]
            elif inspect.isclass(v):
                out += _class(qual, v)
            elif callable(v):
                out += ["### `%s`" % _signature(qual, v), ""] + _block(_doc(v))
            else:
                out += ["### `%s`" % qual, "", "`%s`" % _value(v), ""]
    return "\n".join(out).rstrip("\n") + "\n"


def main(argv: List[str]) -> int:
    text = render()
    if argv[1:] == ["--check"]:
        if DEFAULT_OUT.read_text(encoding="utf-8") != text:
            print("%s is stale: run python/tools/api_doc.py with the installed package "
                  "and commit the result" % DEFAULT_OUT)
            return 1
        return 0
    if len(argv) > 2 or argv[1:2] and argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    Path(argv[1] if len(argv) > 1 else DEFAULT_OUT).write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
