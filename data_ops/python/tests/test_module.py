"""DataOpsPy as a whole: what it defines, that it imports RecordStorePy and redirects the native
streams."""
import textwrap

from zv_pytest import run_fresh


def test_importing_loads_the_record_module_and_defines_the_operations():
    result = run_fresh(textwrap.dedent("""
        import sys
        import DataOpsPy
        print("RecordStorePy" in sys.modules, hasattr(DataOpsPy, "redirect_stdout"))
        print([name for name in vars(DataOpsPy) if not name.startswith("__") and not name.startswith("redirect")])
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "True True",
        "['SegPhaseCoordinator', 'PhaseCoordinator', 'correct_curvature', 'get_or_generate_mask', "
        "'build_seg_from_xvol_or_vol']"]
