"""AcquisitionPy's loading: the native streams and its siblings in order."""
import textwrap

from zv_pytest import run_fresh


def test_importing_loads_its_three_siblings_in_order():
    result = run_fresh(textwrap.dedent("""
        import builtins, os, sys
        # InterpPy (through DevicesPy) sends Python's own streams to the log.
        def say(value):
            os.write(1, (str(value) + "\\n").encode())
        order = []
        real = builtins.__import__
        def recording(name, *args, **kwargs):
            if name in ("ZvToolsPy", "DefinitionsPy", "DevicesPy") and name not in sys.modules:
                order.append(name)
            return real(name, *args, **kwargs)
        builtins.__import__ = recording
        import AcquisitionPy
        builtins.__import__ = real
        say(order)
        say(f"{hasattr(AcquisitionPy, 'redirect_stdout')} {hasattr(AcquisitionPy, 'redirect_stderr')}")
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["['ZvToolsPy', 'DefinitionsPy', 'DevicesPy']", "True True"]
