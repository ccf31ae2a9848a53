"""DevicesPy on the bench instrument, through a system started from Python: the microscope's
properties, its procedures as futures, the stage and the simulated loss of the stage. Every case
runs in a fresh interpreter (one start per process, standard input closed)."""
import textwrap

from zv_pytest import run_fresh

START = textwrap.dedent("""
    import os, sys, tempfile, time
    os.close(0)
    # InterpPy sends Python's own streams to the log: answers go to the descriptor.
    def say(value):
        os.write(1, (str(value) + "\\n").encode())
    import _zv_testsupport as ts
    import FrameStorePy, DefinitionsPy
    from PropertiesPy import seconds, meters
    from SystemPy import System, EmulationZvModel as M, EmulationMode as E
    path = ts.emulated_instrument(int(M.MODEL), tempfile.mkdtemp())
    system = System()
    started = system.init(M.ON, E.ON, E.ON, ["--appConfig", path])
    assert started.wait(seconds(120.0)), started
    morvane = system.morvane
    """)


def run(code, log=None, model="ZVK1", timeout=300):
    """The answers of code run on the started bench system of model (ZVK1 has no hardware
    autofocus, ZVK2 has it), which is stopped afterwards; with log, the whole run is logged to that
    file. The interpreter is killed after timeout seconds."""
    prefix = ""
    if log is not None:
        prefix = f"import LoggingPy\nLoggingPy.write_to_file({str(log)!r})\nLOG = {str(log)!r}\n"
    start = START.replace("M.MODEL", f"M.{model}")
    result = run_fresh(prefix + start + textwrap.dedent(code) + "\nsystem.stop()\n", timeout=timeout)
    assert result.returncode == 0, result.stderr[-4000:]
    return result.stdout.splitlines()


def test_the_properties_read_the_microscope():
    lines = run("""
        say(morvane.connected)
        say(morvane.ready)
        say(morvane.configured)
        say((len(morvane.band_pass), len(morvane.fourier_filter), len(morvane.camera_pixel_size)))
        say(morvane.magnification > 0)
        say(type(morvane.minimal_holoshot_duration).__name__)
        import json
        say(json.loads(morvane.config)["serial"] == morvane.serial_number)
        say(morvane.stage is not morvane.stage)
        """)
    assert lines == ["True", "True", "True", "(3, 3, 2)", "True", "Duration", "True", "True"]


def test_the_stage_waits_moves_and_completes_through_a_temporary():
    # The bench's stage refuses positive coordinates (as a lost stage): the moves go below zero.
    lines = run("""
        from DevicesPy import Stage
        stage = morvane.stage
        def where():
            p = stage.position
            return tuple(round(p.coord(axis).value, 6) for axis in (Stage.Axis.X, Stage.Axis.Y, Stage.Axis.Z))
        # Before any move there is nothing to wait for.
        say(stage.wait_for_idle(seconds(0.0)))
        park = where()
        # Two moves in a row share one future, ready at the first stop; both have been made then.
        stage.move_axis_absolute(Stage.Axis.Z, meters(-0.001))
        stage.move_xy_absolute(stage.position.increment_axis(Stage.Axis.X, meters(0.001)))
        say(stage.wait_for_idle(seconds(60.0)))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (stage.moving or where()[2] != -0.001):
            stage.wait_for_idle(seconds(0.1))
        say(where() == (round(park[0] + 0.001, 6), park[1], -0.001))
        # A move through a temporary Stage, gone before the stage stops, still completes, and the
        # waits after it return.
        morvane.stage.move_to_park()
        say(morvane.stage.wait_for_idle(seconds(60.0)))
        say(stage.wait_for_idle(seconds(60.0)))
        say(where()[:2] == park[:2])
        catalogue = stage.wellplate_models
        plate = catalogue[0]
        location = DefinitionsPy.Location(DefinitionsPy.WellAddress(0, 0))
        future = stage.goto_location(plate, location, meters(-0.002))
        say(future.wait(seconds(60.0)))
        say(where()[2])
        """)
    assert lines == ["True", "True", "True", "True", "True", "True", "True", "-0.002"]


def test_position_increment_axis_adds_to_one_axis():
    lines = run("""
        from DevicesPy import Stage
        here = morvane.stage.position
        moved = here.increment_axis(Stage.Axis.X, meters(0.001))
        say(round(moved.coord(Stage.Axis.X).value - here.coord(Stage.Axis.X).value, 9))
        say([moved.coord(axis).value == here.coord(axis).value for axis in (Stage.Axis.Y, Stage.Axis.Z)])
        """)
    assert lines == ["0.001", "[True, True]"]


def test_a_hologram_set_carries_its_indices_and_one_whose_turn_fails_is_aborted_not_empty(tmp_path):
    log = tmp_path / "run.log"
    lines = run("""
        import HardwarePy
        whole = morvane.record_hologram_set()
        say(whole.wait(seconds(60.0)))
        say(whole.status)
        stack = whole.value()
        say(type(stack).__name__)
        indices = [hologram.annotations.index.value for hologram in stack]
        say(len(indices))
        say(indices == list(range(len(indices))))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not morvane.ready:
            time.sleep(0.01)
        # The control unit lost just after the recording was requested: the turn fails, or the
        # request is refused, and the recording ends without a set.
        failed = morvane.record_hologram_set()
        HardwarePy.simulate_disconnection(HardwarePy.ModuleType.Control)
        say(failed.wait(seconds(60.0)))
        say(failed.status)
        say(failed.value())
        """, log)
    # The bench's turn is the camera's 30 holograms. The set holds what reached the host between
    # the arm's two turn reports, which travel apart from the frames: a starved host may take a
    # frame on the wrong side of a report.
    assert lines[:3] == ["True", "State.READY", "HoloStack"]
    assert abs(int(lines[3]) - 30) <= 3, lines
    assert lines[4:] == ["True", "True", "State.ABORTED", "The hologram set ended without a whole turn (0 holograms)"]
    text = log.read_text(encoding="utf-8")
    assert "The hologram set ended without a whole turn (0 holograms)" in text
    # The loss reaches the microscope either once the turn has begun (the turn fails) or before its
    # request is taken (the request is refused): both end the set at once.
    assert ("The connection to microscope was interrupted" in text
            or "Holo one requested while the microscope is not idle" in text), text[-4000:]


def test_the_white_light_stop_and_the_autofocus_without_a_spot_on_the_software_autofocus(tmp_path):
    log = tmp_path / "run.log"
    lines = run("""
        say(morvane.white_light)
        # Python's own streams go to the log: the mark comes before the setter's request there.
        print("The white light is off; it is switched off again", flush=True)
        morvane.white_light = False
        say(morvane.white_light)
        autofocus = morvane.autofocus(None)
        say(autofocus.wait(seconds(60.0)))
        """, log)
    assert lines == ["False", "False", "True"]
    # The light was off, and the stop was still sent to the microscope.
    after = log.read_text(encoding="utf-8").partition("The white light is off; it is switched off again")
    assert after[1]
    assert "Stop white light" in after[2]
    assert "Stop white light" not in after[0]


def test_the_hardware_autofocus_takes_a_pair_in_order_and_none_as_no_reference(tmp_path):
    log = tmp_path / "run.log"
    lines = run("""
        spot = morvane.autofocus([941.5, 392.25])
        say(spot.wait(seconds(60.0)))
        say(spot.status)
        # The run above has ended whole (its future ends once the microscope takes requests
        # again): nothing of it reaches the next one. A loaded host may have lost the unit on the
        # way back (its keep-alive): the next request waits until the microscope is ready again.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not morvane.ready:
            time.sleep(0.01)
        without = morvane.autofocus(None)
        say(without.wait(seconds(60.0)))
        say(without.status)
        """, log, model="ZVK2")
    # Without a spot the laser-spot autofocus has no reference: it fails at once.
    assert lines == ["True", "State.READY", "True", "State.ABORTED"]
    text = log.read_text(encoding="utf-8")
    assert "vs reference at (941.5, 392.25)" in text
    assert "No valid reference for the HW AF spot." in text.partition("vs reference at (941.5, 392.25)")[2]


def test_a_refused_move_ends_the_wait_for_idle_at_once_with_the_refusal(tmp_path):
    log = tmp_path / "run.log"
    lines = run("""
        from DevicesPy import Stage
        stage = morvane.stage
        def until(condition):
            deadline = time.monotonic() + 60 * float(os.environ.get("ZV_TEST_TIME_SCALE", "1"))
            while time.monotonic() < deadline and not condition():
                time.sleep(0.01)
            return condition()
        def waited():
            started = time.monotonic()
            try:
                answer = stage.wait_for_idle(seconds(60.0))
            except RuntimeError as error:
                answer = f"RuntimeError: {error}"
            return answer, time.monotonic() - started < 30
        # While holograms are recorded continuously the microscope blocks the stage.
        morvane.holo_continuous = True
        say(until(lambda: morvane.holo_continuous))
        stage.move_axis_absolute(Stage.Axis.Z, meters(-0.001))
        say(waited())
        # A wait after the refusal reports it too; a refused move to a position ends its future.
        say(waited())
        plate = stage.wellplate_models[0]
        future = stage.goto_position(plate, stage.position)
        say(future.wait(seconds(60.0)))
        say(future.status)
        say(future.value())
        morvane.holo_continuous = False
        say(until(lambda: morvane.ready and stage.ready))
        # The stage refuses a height above its top and disconnects itself.
        stage.move_axis_absolute(Stage.Axis.Z, meters(0.001))
        say(waited())
        # Until the microscope has the stage back.
        def text():
            # The file gets its lines when the log is flushed (at once only from warnings on).
            LoggingPy.flush()
            with open(LOG, encoding="utf-8", errors="replace") as file:
                return file.read()
        rejected = "has been rejected, stage disconnected"
        say(until(lambda: "stage=true" in text().partition(rejected)[2] and morvane.ready and stage.ready))
        # The next move is a movement again.
        stage.move_axis_absolute(Stage.Axis.Z, meters(-0.001))
        say(waited())
        say(round(stage.position.coord(Stage.Axis.Z).value, 6))
        """, log)
    refused = "RuntimeError: The microscope refused the stage movement in its current state"
    assert lines == [
        "True", f"('{refused}', True)", f"('{refused}', True)", "True", "State.ABORTED", refused.partition(": ")[2],
        "True",
        "('RuntimeError: The stage was lost before the movement ended', True)", "True", "(True, True)", "-0.001"]
    assert "Stage movement blocked by device's current state!" in log.read_text(encoding="utf-8")


def test_the_full_calibration_resolves_to_its_tuple(tmp_path):
    log = tmp_path / "run.log"
    lines = run("""
        future = morvane.calibrate()
        say(future.wait(seconds(280.0)))
        say(future.status)
        value = future.value()
        say(len(value))
        say([type(value[0]).__name__, type(value[1]).__name__])
        say(all(record is None or type(record).__name__ == "CalibCheckResult" for record in value[2:]))
        say(value[0] >= 0)
        # The result comes as the calibration ends; the microscope is ready again once it is back
        # in idle, a moment later.
        deadline = time.monotonic() + 60 * float(os.environ.get("ZV_TEST_TIME_SCALE", "1"))
        while time.monotonic() < deadline and not morvane.ready:
            time.sleep(0.01)
        say(morvane.ready)
        """, log, timeout=290)
    assert lines == ["True", "State.READY", "4", "['int', 'CalibrationQuality']", "True", "True", "True"]
    assert "Full calibration.................... done." in log.read_text(encoding="utf-8")


def test_losing_the_stage_reaches_the_disconnection_handling_and_the_reconnection(tmp_path):
    log = tmp_path / "run.log"
    lines = run("""
        import HardwarePy
        def text():
            # The file gets its lines when the log is flushed (at once only from warnings on).
            LoggingPy.flush()
            with open(LOG, encoding="utf-8", errors="replace") as file:
                return file.read()
        HardwarePy.simulate_disconnection(HardwarePy.ModuleType.Stage)
        # The microscope reports the loss and reconnects on its own thread.
        deadline = time.monotonic() + 60
        lost = "The connection to motorised stage was interrupted"
        while time.monotonic() < deadline and "stage=true" not in text().partition(lost)[2]:
            morvane.stage.wait_for_idle(seconds(0.1))
        say(lost in text())
        say("stage=true" in text().partition(lost)[2])
        try:
            HardwarePy.simulate_disconnection(3)
        except TypeError:
            say("TypeError")
        # The camera is no serial module: nothing registered a loss for it.
        HardwarePy.simulate_disconnection(HardwarePy.ModuleType.Camera)
        """, log)
    assert lines == ["True", "True", "TypeError"]
    assert "No device ever registered a module of type" in log.read_text(encoding="utf-8")


def test_a_calibration_error_then_calibrated_resolves_the_future_once_aborted(tmp_path):
    log = tmp_path / "run.log"
    lines = run("""
        import HardwarePy
        def until(condition):
            deadline = time.monotonic() + 60 * float(os.environ.get("ZV_TEST_TIME_SCALE", "1"))
            while time.monotonic() < deadline and not condition():
                time.sleep(0.01)
            return condition()
        # The control unit lost once the calibration was requested: the procedure ends with an
        # error.
        failed = morvane.calibrate()
        HardwarePy.simulate_disconnection(HardwarePy.ModuleType.Control)
        say(failed.wait(seconds(60.0)))
        say(failed.status)
        say(until(lambda: morvane.ready))
        # The microscope's next ending signal is a calibration's result: it reaches the new future,
        # never the one the error has ended.
        whole = morvane.calibrate()
        say(whole.wait(seconds(200.0)))
        say(whole.status)
        say(failed.status)
        say(failed.value())
        """, log, timeout=290)
    assert lines[:-1] == ["True", "State.ABORTED", "True", "True", "State.READY", "State.ABORTED"]
    # The aborted future holds the calibration's error as the user reads it.
    assert lines[-1].startswith("The calibration failed: "), lines
    assert len(lines[-1]) > len("The calibration failed: "), lines
    text = log.read_text(encoding="utf-8")
    error = "Error during calibration: "
    assert error in text
    assert "Full calibration.................... done." in text.partition(error)[2]


def test_handlers_needing_the_interpreter_lock_run_while_wait_for_idle_waits():
    # With a switch interval longer than the test, the Python thread hands the lock over only where
    # a call releases it: a handler that finds "waiting" set ran inside wait_for_idle.
    lines = run("""
        import threading
        from DevicesPy import Stage
        stage = morvane.stage
        machine = ts.Machine(on_thread=True)
        waiting = [False]
        seen = []
        def entered():
            seen.append(waiting[0])
        machine.first.connect_entered(entered)
        machine.second.connect_entered(entered)
        done = threading.Event()
        def toggling():
            while not done.is_set():
                machine.toggle()
        toggler = threading.Thread(target=toggling)
        toggler.start()
        patience = seconds(60.0)
        sys.setswitchinterval(100.0)
        deadline = time.monotonic() + 120
        heights = (meters(-0.001), meters(-0.002))
        turn = 0
        ended = []
        while True not in seen and time.monotonic() < deadline:
            stage.move_axis_absolute(Stage.Axis.Z, heights[turn % 2])
            turn += 1
            waiting[0] = True
            ended.append(stage.wait_for_idle(patience))
            waiting[0] = False
        done.set()
        toggler.join()
        sys.setswitchinterval(0.005)
        say(True in seen)
        say(all(ended))
        say(machine.thread_id != threading.get_native_id())
        del machine
        """)
    assert lines == ["True", "True", "True"]
