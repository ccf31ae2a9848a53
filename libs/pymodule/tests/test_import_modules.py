"""The sibling imports of a module: a comma-separated list, each piece verbatim, in order."""
import json

import pytest

from zv_pytest import run_fresh

IMPORT = """
import json, sys, types
import _zv_testsupport as ts
before = set(sys.modules)
try:
    ts.import_modules(types.ModuleType("importer"), {text!r})
    error = None
except Exception as caught:
    error = type(caught).__name__
added = sorted(name for name in set(sys.modules) - before if name in ("LoggingPy", "FoundationPy"))
sys.__stdout__.write(json.dumps([error, added]))
"""


@pytest.mark.parametrize("text, error, imported", [
    ("", None, []),
    ("LoggingPy", None, ["LoggingPy"]),
    ("LoggingPy,FoundationPy", None, ["FoundationPy", "LoggingPy"]),
    ("LoggingPy,NoSuchModule,FoundationPy", "ModuleNotFoundError", ["LoggingPy"]),
    (" LoggingPy", "ModuleNotFoundError", []),
    ("LoggingPy,", "ValueError", ["LoggingPy"]),
    (",LoggingPy", "ValueError", []),
])
def test_pieces_are_imported_in_order_until_one_fails(text, error, imported):
    result = run_fresh(IMPORT.format(text=text))
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == [error, imported]
