"""SystemPy: its loading, and starts of the system in fresh interpreters (one start per process,
standard input closed), on the stored mock data of the emulated camera."""
import textwrap

from zv_pytest import BIN_DIR, run_fresh

# The build's mock data of the emulated camera, made from the optical bench.
MOCK_DATA = BIN_DIR.parent / "bench_mockdata"

PRELUDE = textwrap.dedent("""
    import os, sys
    # No console: a prompt finds its input closed.
    os.close(0)
    # InterpPy sends Python's own streams to the log: answers go to the descriptor.
    def say(value):
        os.write(1, (str(value) + "\\n").encode())
    """)


def run(code):
    result = run_fresh(PRELUDE + f"MOCK = ['--mock_data', {str(MOCK_DATA)!r}]\n" + textwrap.dedent(code))
    assert result.returncode == 0, result.stderr
    return result


def test_importing_loads_the_four_siblings_in_order_and_redirects():
    result = run("""
        import builtins
        order = []
        real = builtins.__import__
        def recording(name, *args, **kwargs):
            if name in ("AcquisitionPy", "DevicesPy", "InterpPy", "StoragePy") and name not in order:
                order.append(name)
            return real(name, *args, **kwargs)
        builtins.__import__ = recording
        import SystemPy
        builtins.__import__ = real
        say(order)
        say(f"{hasattr(SystemPy, 'redirect_stdout')} {hasattr(SystemPy, 'redirect_stderr')}")
        say([name for name in vars(SystemPy) if not name.startswith("__") and not name.startswith("redirect")])
        say([(k, int(v)) for k, v in SystemPy.EmulationZvModel.__members__.items()])
        """)
    assert result.stdout.splitlines() == [
        "['AcquisitionPy', 'DevicesPy', 'InterpPy', 'StoragePy']", "True True",
        "['EmulationMode', 'EmulationZvModel', 'System']",
        "[('ON', 1), ('OFF', 0), ('ZVK1', 2), ('ZVK2', 3), ('ZVK6', 5), ('ZVK4', 4)]"]


def test_everything_off_gives_a_ready_future_and_no_system():
    result = run("""
        import threading
        from SystemPy import System, EmulationZvModel as M, EmulationMode as E
        future = System().init(M.OFF, E.OFF, E.OFF, [])
        say(repr(future))
        say(System().ready)
        say(threading.active_count())
        try:
            System().morvane
        except RuntimeError as error:
            say(error)
        System().stop()
        """)
    assert result.stdout.splitlines() == [
        "<System initialisation: ready>", "False", "1", "No system is running"]


def test_a_rejected_option_lists_the_applications_arguments_first():
    result = run("""
        from SystemPy import System, EmulationZvModel as M, EmulationMode as E
        try:
            System().init(M.OFF, E.OFF, E.OFF, ["--noSuchOption"])
        except RuntimeError as error:
            say(error)
        """)
    assert result.stdout.splitlines() == ["Failed to parse arguments: python, --noSuchOption"]


def test_an_emulated_start_becomes_ready_refuses_a_second_start_and_starts_again_after_stop(tmp_path):
    log_file = tmp_path / "system.log"
    result = run(f"import LoggingPy\nLoggingPy.write_to_file({str(log_file)!r})\n" + textwrap.dedent("""
        from SystemPy import System, EmulationZvModel as M, EmulationMode as E
        from PropertiesPy import seconds
        system = System()
        system.set_fast_mock(True)
        future = system.init(M.ZVK1, E.MOCK, E.MOCK, MOCK)
        try:
            System().init(M.ZVK1, E.MOCK, E.MOCK, MOCK)
        except RuntimeError as error:
            say(f"while starting: {error}")
        say(future.wait(seconds(120.0)))
        say(repr(future))
        say(system.ready)
        say(type(system.morvane).__name__)
        try:
            system.init(M.ZVK1, E.MOCK, E.MOCK, MOCK)
        except RuntimeError as error:
            say(f"running: {error}")
        system.stop()
        say(system.ready)
        system.set_fast_mock(False)
        again = system.init(M.ZVK1, E.MOCK, E.MOCK, MOCK)
        say(again.wait(seconds(120.0)))
        """))
    assert result.stdout.splitlines() == [
        "while starting: ZVSystem already set", "True", "<System initialisation: ready>", "True", "Morvane",
        "running: ZVSystem already set", "False", "True"]
    log = log_file.read_text(encoding="utf-8")
    assert "Initialising mock stage with 1000 mm/s, 1 ms lag" in log
    assert log.index("1000 mm/s, 1 ms lag") < log.index("Initialising mock stage with 10 mm/s, 10 ms lag")


def test_a_start_refused_by_its_settings_ends_aborted_with_the_reason_as_its_value(tmp_path):
    log_file = tmp_path / "system.log"
    result = run(f"import LoggingPy\nLoggingPy.write_to_file({str(log_file)!r})\nFOLDER = {str(tmp_path)!r}\n"
                 + textwrap.dedent("""
        import re
        import _zv_testsupport as ts
        from SystemPy import System, EmulationZvModel as M, EmulationMode as E
        from PropertiesPy import seconds
        path = ts.emulated_instrument(int(M.ZVK2), FOLDER)
        with open(path, encoding="utf-8") as file:
            settings, count = re.subn(r'hologramsPerSet="[^"]*"', 'hologramsPerSet="-1"', file.read())
        say(count)
        with open(path, "w", encoding="utf-8") as file:
            file.write(settings)
        system = System()
        future = system.init(M.ON, E.ON, E.ON, ["--appConfig", path])
        say(future.wait(seconds(120.0)))
        say(repr(future))
        say(repr(future.value()))
        say(system.ready)
        system.stop()
        """))
    reason = ("The system could not be started: The acquisition configuration's \"hologramsPerSet\" must be "
              "above 0: -1")
    assert result.stdout.splitlines() == ["1", "True", "<System initialisation: aborted>", repr(reason), "False"]
    assert reason in log_file.read_text(encoding="utf-8")
