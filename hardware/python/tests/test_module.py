"""HardwarePy on its own: what it defines and imports, the kinds of module, and a loss simulated for
a kind that no emulated device registered."""
import textwrap

import pytest

from zv_pytest import built_modules, run_fresh


def test_importing_redirects_the_native_streams_and_imports_no_other_module_of_the_build():
    result = run_fresh(textwrap.dedent(f"""
        import sys
        import HardwarePy
        print(sorted(name for name in {sorted(built_modules())!r} if name in sys.modules and name != "HardwarePy"))
        print(hasattr(HardwarePy, "redirect_stdout"), hasattr(HardwarePy, "redirect_stderr"))
        print([name for name in vars(HardwarePy) if not name.startswith("__") and not name.startswith("redirect")])
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["[]", "True True", "['ModuleType', 'simulate_disconnection']"]


def test_the_module_kinds_keep_their_numbers_and_stay_inside_the_enumeration():
    import HardwarePy
    kinds = HardwarePy.ModuleType
    assert [(kind.name, int(kind)) for kind in kinds.__members__.values()] == [
        ("Control", 0), ("Fluo", 1), ("Camera", 2), ("Stage", 3)]
    assert not hasattr(HardwarePy, "Stage")


def test_a_kind_no_device_registered_only_logs_the_hardware_error(capfd):
    import HardwarePy
    assert HardwarePy.simulate_disconnection(HardwarePy.ModuleType.Fluo) is None
    error = capfd.readouterr().err
    line = next(line for line in error.splitlines()
                if "Could not execute disconnection. No device ever registered a module of type" in line)
    assert "[Hardware" in line and "[error]" in line


def test_an_integer_is_not_a_module_kind():
    import HardwarePy
    with pytest.raises(TypeError):
        HardwarePy.simulate_disconnection(3)
