"""DevicesPy as a whole: its imports in order, the native streams, what it defines."""
import textwrap

from zv_pytest import run_fresh


def test_importing_loads_its_three_siblings_in_order_and_defines_the_classes():
    result = run_fresh(textwrap.dedent("""
        import builtins, os, sys
        # InterpPy sends Python's own streams to the log: the answers go to the descriptor.
        def say(value):
            os.write(1, (str(value) + "\\n").encode())
        order = []
        real = builtins.__import__
        def recording(name, *args, **kwargs):
            if name in ("DefinitionsPy", "PropertiesPy", "InterpPy") and name not in sys.modules:
                order.append(name)
            return real(name, *args, **kwargs)
        builtins.__import__ = recording
        import DevicesPy
        builtins.__import__ = real
        say(order)
        say(f"{hasattr(DevicesPy, 'redirect_stdout')} {hasattr(DevicesPy, 'redirect_stderr')}")
        say([name for name in vars(DevicesPy) if not name.startswith("__") and not name.startswith("redirect")])
        say([(a.name, int(a)) for a in DevicesPy.Stage.Axis.__members__.values()])
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "['DefinitionsPy', 'PropertiesPy', 'InterpPy']", "True True", "['CalibCheckResult', 'Morvane', 'Stage']",
        "[('X', 0), ('Y', 1), ('Z', 2)]"]
