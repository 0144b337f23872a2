# SPDX-License-Identifier: MIT
"""docs/python-api.md is what the installed package's docstrings give today."""
from __future__ import annotations

import importlib.util
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def test_api_reference_is_fresh() -> None:
    found = importlib.util.spec_from_file_location("api_doc", ROOT / "python" / "tools" / "api_doc.py")
    assert found is not None and found.loader is not None
    api_doc = importlib.util.module_from_spec(found)
    found.loader.exec_module(api_doc)
    committed = (ROOT / "docs" / "python-api.md").read_text(encoding="utf-8")
    assert committed == api_doc.render(), (
        "docs/python-api.md is stale: run python/tools/api_doc.py with the installed "
        "package (scripts/install-python) and commit the result")
