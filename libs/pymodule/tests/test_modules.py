"""Every built module: imports anywhere, exports its entry point only, survives the exit."""
import subprocess
import sys

import pytest

from zv_pytest import BIN_DIR, built_modules, run_fresh, sanitizer_environment

MODULES = built_modules()
# Modules whose import sends Python's own streams to the log (on purpose), so that nothing a test
# prints reaches the process's output while they are loaded: InterpPy and the modules that import it.
LOGGING_STREAMS = {"InterpPy", "DevicesPy", "AcquisitionPy", "SystemPy", "KelvoAnalyticsPy"}


def test_the_build_lists_its_modules():
    assert {"LoggingPy", "FoundationPy", "ZvToolsPy", "_zv_testsupport"} <= set(MODULES)


@pytest.mark.parametrize("name", MODULES)
def test_a_module_imports_with_an_empty_environment_and_has_no_docstring(name):
    environment = {"PYTHONPATH": str(BIN_DIR), **sanitizer_environment()}
    result = subprocess.run([sys.executable, "-c", f"import {name}\nassert {name}.__doc__ is None"], env=environment,
                            capture_output=True, text=True, timeout=300, check=False)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("name", MODULES)
def test_a_module_exports_its_entry_point_only(name):
    listing = subprocess.run(["nm", "-D", "--defined-only", str(BIN_DIR / f"{name}.so")], capture_output=True,
                             text=True, check=True).stdout
    # Lower-case types other than u, v and w are local symbols, which nothing outside can bind to
    # (the sanitizer builds leave a few in the dynamic table).
    exported = [fields[-1] for fields in map(str.split, listing.splitlines())
                if fields and (fields[-2].isupper() or fields[-2] in "uvw")]
    assert exported == [f"PyInit_{name}"]


def test_native_writes_from_exit_handlers_reach_the_output_after_every_module():
    imports = "".join(f"import {name}\n" for name in MODULES if name not in LOGGING_STREAMS)
    result = run_fresh(
        imports
        + "import atexit\n"
        "import _zv_testsupport as ts\n"
        "ts.write_stdout_at_exit('native exit handler')\n"
        "atexit.register(lambda: ts.write_stdout('python exit handler\\n', True))\n"
        "ts.write_stdout('while running\\n', True)\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["while running", "python exit handler", "native exit handler"]


def test_a_second_import_runs_the_body_once(tmp_path):
    log = tmp_path / "imports.log"
    result = run_fresh(
        "import importlib, sys\n"
        "import LoggingPy\n"
        f"LoggingPy.write_to_file({str(log)!r})\n"
        "import FoundationPy as first\n"
        "import FoundationPy as second\n"
        "assert first is second\n"
        "assert importlib.import_module('FoundationPy') is first\n"
        "capsule = first.redirect_stdout\n"
        "import FoundationPy\n"
        "assert FoundationPy.redirect_stdout is capsule\n"
        "LoggingPy.flush()\n")
    assert result.returncode == 0, result.stderr
    assert log.read_text(encoding="utf-8").count("Features file not found at") == 1


def test_a_failing_sibling_import_fails_the_module_with_its_cause():
    result = run_fresh(
        "import sys\n"
        "sys.modules['ZvToolsPy'] = None\n"
        "try:\n"
        "    import _zv_testsupport\n"
        "except ImportError as error:\n"
        "    assert str(error) == 'initialization failed', error\n"
        "    assert isinstance(error.__cause__, ImportError), repr(error.__cause__)\n"
        "    assert 'ZvToolsPy' in str(error.__cause__)\n"
        "    assert '_zv_testsupport' not in sys.modules\n"
        "    print('refused')\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "refused"
