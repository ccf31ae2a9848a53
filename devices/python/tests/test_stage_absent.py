"""DevicesPy's stage on a microscope without one: the emulated instrument on the stored mock data
with no stage emulated, in a fresh interpreter (one start per process, standard input closed)."""
import textwrap

from zv_pytest import BIN_DIR, run_fresh

# The build's mock data of the emulated camera, made from the optical bench.
MOCK_DATA = BIN_DIR.parent / "bench_mockdata"


def test_the_wellplate_models_of_a_stage_not_ready_warn_and_still_give_a_catalogue(tmp_path):
    log = tmp_path / "run.log"
    result = run_fresh(textwrap.dedent(f"""
        import os, time
        os.close(0)
        # InterpPy sends Python's own streams to the log: answers go to the descriptor.
        def say(value):
            os.write(1, (str(value) + "\\n").encode())
        import LoggingPy
        LoggingPy.write_to_file({str(log)!r})
        import DefinitionsPy
        from PropertiesPy import seconds
        from SystemPy import System, EmulationZvModel as M, EmulationMode as E
        system = System()
        system.set_fast_mock(True)
        started = system.init(M.ZVK1, E.MOCK, E.OFF, ["--mock_data", {str(MOCK_DATA)!r}])
        # Without a stage the start never completes; the microscope gets its configuration.
        deadline = time.monotonic() + 60
        morvane = None
        while time.monotonic() < deadline and not (morvane is not None and morvane.configured):
            started.wait(seconds(0.05))
            try:
                morvane = system.morvane
            except RuntimeError:
                pass
        say(morvane.configured)
        stage = morvane.stage
        say(stage.ready)
        catalogue = stage.wellplate_models
        say(type(catalogue).__name__)
        say(len(catalogue) > 0)
        system.stop()
        """))
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.splitlines() == ["True", "False", "WellplateCatalogue", "True"]
    assert "Creating wellplate catalogue with empty coordinate system" in log.read_text(encoding="utf-8")
