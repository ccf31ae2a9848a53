"""AcquisitionPy on the bench instrument (ZVK2, with hardware autofocus), through a system started
from Python: the queries, the start refused for uncovered wells, the single operations (sensitivity
calibration, autofocus shot, stand-alone reconstruction) and the white-light and fluorescence
objects. Every case runs in a fresh interpreter (one system per process, standard input closed)."""
import re
import textwrap

from zv_pytest import run_fresh

# Idle OpenMP threads that spin starve the reconstruction's FFTs (libgomp reads the policy at
# start-up only); transforms are planned at once.
ENVIRONMENT = {"OMP_WAIT_POLICY": "passive", "ZV_FFTW_PLANNER": "estimate", "ZV_FFTW_WISDOM": "off"}

START = textwrap.dedent("""
    import os, sys, tempfile, time
    os.close(0)
    # InterpPy sends Python's own streams to the log: answers go to the descriptor.
    def say(value):
        os.write(1, (str(value) + "\\n").encode())
    def until(condition, seconds_=60):
        # A sanitizer's build runs several times slower (ZV_TEST_TIME_SCALE).
        deadline = time.monotonic() + seconds_ * float(os.environ.get("ZV_TEST_TIME_SCALE", "1"))
        while time.monotonic() < deadline and not condition():
            time.sleep(0.01)
        return condition()
    def text():
        with open(LOG, encoding="utf-8", errors="replace") as file:
            return file.read()
    import LoggingPy
    LoggingPy.write_to_file(LOG)
    import _zv_testsupport as ts
    import DefinitionsPy as D
    from PropertiesPy import seconds, meters
    from SystemPy import System, EmulationZvModel as M, EmulationMode as E
    path = ts.emulated_instrument(int(M.ZVK2), tempfile.mkdtemp(), sensitivity_step=0.5, sensitivity_range=20.0,
                                  laser_shots=LASER_SHOTS)
    if not AUTOFOCUS:
        with open(path, encoding="utf-8") as file:
            configuration = file.read()
        with open(path, "w", encoding="utf-8") as file:
            file.write(configuration.replace('<autofocus enabled="1"', '<autofocus enabled="0"'))
    system = System()
    started = system.init(M.ON, E.ON, E.ON, ["--appConfig", path])
    assert started.wait(seconds(120.0)), started
    import AcquisitionPy
    acquisition = AcquisitionPy.Acquisition()
    """)


def run(code, tmp_path, timeout=240, laser_shots=4, autofocus=True):
    """The answers of code run on the started bench system (its hardware autofocus firing
    laser_shots shots, or switched off in the configuration), which is stopped afterwards, and the
    text of the run's log."""
    log = tmp_path / "run.log"
    program = (f"LOG = {str(log)!r}\nLASER_SHOTS = {laser_shots}\nAUTOFOCUS = {autofocus}\n" + START
               + textwrap.dedent(code) + "\nsystem.stop()\n")
    result = run_fresh(program, env=ENVIRONMENT, timeout=timeout)
    assert result.returncode == 0, result.stderr[-4000:]
    return result.stdout.splitlines(), log.read_text(encoding="utf-8", errors="replace")


def test_the_queries_read_the_configuration_and_the_grid_scan_warns_only_off_the_default(tmp_path):
    lines, log = run("""
        say(acquisition.sensitivity_calibration_steps_number())
        say(acquisition.laser_shots_number())
        say(acquisition.can_start_offline_reconstruction())
        say(acquisition.wellplate())
        default = D.AppConfig(path).gridscan.overlap
        print("default overlap", flush=True)
        grid = acquisition.generate_gridscan(2, 3, default)
        say(len(grid.value))
        print("other overlap", flush=True)
        other = acquisition.generate_gridscan(2, 3, 0.3)
        say(len(other.value))
        say(default)
        """, tmp_path)
    assert lines[:6] == ["40.0", "4", "False", "None", "6", "6"]
    default = float(lines[6])
    warning = "Using overlap of"
    before, _, after = log.partition("other overlap")
    assert warning not in before.partition("default overlap")[2]
    assert after.count(warning) == 1
    assert f"Using overlap of 0.3, default would be {default:g}" in after


def test_uncovered_columns_and_rows_give_an_aborted_acquisition_naming_the_lines(tmp_path):
    # Areas over columns A to C and rows 1 to 2, focus only at B1: columns A and C and row 2 miss.
    lines, log = run("""
        from AcquisitionPy import FocusMap
        plate = system.morvane.stage.wellplate_models[0]
        area = D.ParametrizedArea("Area", D.GridScan(), 1, D.FluoParametersList(), D.WellAddress(0, 0),
                                  D.WellAddress(2, 1))
        settings = D.AcquisitionSettings(
            measurement_period=seconds(1.0), measurement_number=1, last_known_cycle=-1,
            mounting_medium_name="No medium", mounting_medium_ri=__import__("PropertiesPy").RI(1.33),
            force_calibration=False, save_path=os.path.join(tempfile.mkdtemp(), "run.xvol"),
            locations=D.LocationList(), wellplate=plate, do_autofocus=False, areas=D.ParametrizedAreaList([area]))
        import datetime
        created = __import__("PropertiesPy").DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "C")
        setup = D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=0.125, user_notes="",
                                creation_date=created, auto_extract_enabled=False)
        focus = FocusMap()
        focus.set_focus(D.Location(D.WellAddress(1, 0)), meters(-0.001))
        future = acquisition.start_ri_fluo_discrete(setup, focus)
        say(repr(future))
        say(repr(future.value()))
        say(future.wait(seconds(0.0)))
        """, tmp_path)
    assert lines == ["<RI Fluo Discrete Acquisition: aborted>",
                     repr("Missing line: A\nMissing line: C\nMissing line: 2\n"), "True"]
    assert "Couldn't start Acquisition: Missing line: A" in log
    assert "Starting acquisition with settings" not in log


BUSY = "The acquisition is busy: the sensitivity calibration starts from idle only"
SHOT_BUSY = "The acquisition is busy: the autofocus shot starts from idle only"
NO_AUTOFOCUS = "Device has no HWAF capability"


def taken_calibration():
    """Code: a sensitivity calibration the machine took. A request is refused at once while the
    machine is not idle, as for a moment after a stage move while it waits for the microscope."""
    return textwrap.dedent("""
        def taken_calibration():
            deadline = time.monotonic() + 60
            while True:
                request = acquisition.calibrate_sensitivity()
                if str(request.status) != "State.ABORTED" or time.monotonic() > deadline:
                    return request
                time.sleep(0.01)
        """)


def test_the_sensitivity_calibration_gives_its_tuple_before_it_is_ready_then_every_image(tmp_path):
    # The sweep's 41 images take several times longer on a loaded machine: the limits are for a
    # calibration that never ends.
    lines, log = run(taken_calibration() + textwrap.dedent("""
        from DevicesPy import Stage
        stage = system.morvane.stage
        rest = stage.position.coord(Stage.Axis.Z).value
        stage.move_axis_absolute(Stage.Axis.Z, meters(rest - 150e-6))
        say(stage.wait_for_idle(seconds(60.0)))
        ts.autofocus_spot(stage.position.coord(Stage.Axis.Z).value, 5.2, [1.0, 0.1])
        future = taken_calibration()
        # A second request while the first runs is refused at once, and the first goes on.
        until(lambda: "New point" in text())
        refused = acquisition.calibrate_sensitivity()
        say(refused.status)
        say(refused.value())
        # So is an autofocus shot: it would otherwise never end.
        shot = acquisition.take_af_shot(False)
        say(shot.status)
        say(shot.value())
        # The end of the calibration is handled only while a future waits: without a wait the
        # value set by the result is seen while the future is still in progress.
        say(until(lambda: future.value() is not None, 300))
        say(future.status)
        say(type(future.value()).__name__)
        say(future.wait(seconds(60.0)))
        say(future.status)
        sensitivity, axis, images = future.value()
        say(abs(sensitivity - 5.2) < 0.05 * 5.2)
        say((type(axis).__name__, len(axis), axis[0] > axis[1] > 0))
        say(sorted(images) == [z / 2 for z in range(-20, 21)])
        say({type(image).__name__ for image in images.values()})
        say({image.shape[2] for image in images.values()})
        """), tmp_path, timeout=600)
    assert lines == ["True", "State.ABORTED", BUSY, "State.ABORTED", SHOT_BUSY, "True", "State.IN_PROGRESS", "tuple",
                     "True", "State.READY", "True", "('list', 2, True)", "True", "{'QImage'}", "{4}"]
    assert any("[warning]" in line and BUSY in line for line in log.splitlines())
    assert any("[warning]" in line and SHOT_BUSY in line for line in log.splitlines())


def next_shot():
    """Code: the first autofocus shot that ends. A shot is taken from idle only (refused at once
    meanwhile), so the handlers that the idle state's return queued on the Python thread have run
    by then."""
    return textwrap.dedent("""
        def next_shot():
            deadline = time.monotonic() + 100
            while time.monotonic() < deadline:
                shot = acquisition.take_af_shot(False)
                if shot.wait(seconds(5.0)):
                    return shot
                time.sleep(0.01)
        """)


def test_a_failed_sensitivity_calibration_stays_aborted(tmp_path):
    # A millimetre below its resting height the stage sees no laser spot on the bench: the sweep
    # finds none and the calibration fails.
    lines, log = run(next_shot() + taken_calibration() + textwrap.dedent("""
        from DevicesPy import Stage
        stage = system.morvane.stage
        rest = stage.position.coord(Stage.Axis.Z).value
        stage.move_axis_absolute(Stage.Axis.Z, meters(rest - 1e-3))
        say(stage.wait_for_idle(seconds(60.0)))
        calibration = taken_calibration()
        say(calibration.wait(seconds(300.0)))
        say(calibration.status)
        say(next_shot().status)
        say(calibration.status)
        say(calibration.value())
        """), tmp_path, timeout=600)
    assert lines == ["True", "True", "State.ABORTED", "State.READY", "State.ABORTED",
                     "The sensitivity calibration failed"]
    assert "No spot could be detected" in log


def test_a_failed_autofocus_shot_stays_aborted_with_its_value(tmp_path):
    # While the microscope records holograms continuously it is not ready: the shot's connection
    # check fails.
    lines, log = run(next_shot() + textwrap.dedent("""
        system.morvane.holo_continuous = True
        until(lambda: system.morvane.holo_continuous)
        failed = acquisition.take_af_shot(True)
        say(failed.wait(seconds(60.0)))
        system.morvane.holo_continuous = False
        say(failed.status)
        say(failed.value())
        say(until(lambda: system.morvane.ready, 60))
        say(next_shot() is not None)
        say(failed.status)
        say(failed.value()[0])
        """), tmp_path)
    # No raw image came before the failure.
    assert lines == ["True", "State.ABORTED", "(None, [])", "True", "True", "State.ABORTED", "None"]


def test_the_autofocus_shot_gives_its_frame_and_the_raw_images_in_time_order(tmp_path):
    lines, log = run("""
        import FrameStorePy
        plain = acquisition.take_af_shot(False)
        say(plain.wait(seconds(60.0)))
        say(repr(plain))
        frame, raw = plain.value()
        say((type(frame).__name__, raw))
        timed = acquisition.take_af_shot(True)
        say(timed.wait(seconds(60.0)))
        frame, raw = timed.value()
        say(type(frame).__name__)
        times = [elapsed for elapsed, plane in raw]
        say(len(raw) > 0)
        say(times == sorted(times) and all(isinstance(t, float) and t >= 0 for t in times))
        say({type(plane).__name__ for elapsed, plane in raw})
        """, tmp_path)
    assert lines == ["True", "<Waiting for AF image: ready>", "('HardwareAutofocus', [])", "True",
                     "HardwareAutofocus", "True", "True", "{'PlaneDataUchar'}"]


def test_without_the_hardware_autofocus_its_shot_and_calibration_are_refused_at_once(tmp_path):
    # The engine drops both requests of such a microscope: their futures would wait for ever.
    lines, log = run("""
        for request in (acquisition.take_af_shot(True), acquisition.calibrate_sensitivity()):
            say(request.status)
            say(request.value())
        """, tmp_path, autofocus=False)
    assert lines == ["State.ABORTED", NO_AUTOFOCUS, "State.ABORTED", NO_AUTOFOCUS]
    assert sum("[error]" in line and NO_AUTOFOCUS in line for line in log.splitlines()) >= 2


def test_the_stand_alone_reconstruction_without_anything_to_reconstruct_is_aborted(tmp_path):
    lines, log = run("""
        future = acquisition.start_offline_reconstruction()
        say(repr(future))
        say(future.value())
        """, tmp_path)
    assert lines == ["<Starting the offline reconstruction: aborted>", "Cannot start offline reconstruction"]
    assert "Cannot start offline reconstruction" in log


def test_the_white_light_switches_keeps_its_latest_image_and_feeds_subscribers(tmp_path):
    lines, log = run("""
        import FrameStorePy
        import numpy as np
        light = acquisition.white_light()
        say((light.active, light.has_image, light.image))
        say(acquisition.white_light().active)
        # A subscriber that raises is reported and the others go on; one disconnected stops.
        seen, other, raising = [], [], [0]
        def boom(frame):
            raising[0] += 1
            raise ValueError("from the subscriber")
        light.connect_newImage(boom)
        last = [None]
        def keep(frame):
            last[0] = np.array(frame)
            seen.append(1)
        light.connect_newImage(keep)
        stopped = light.connect_newImage(lambda frame: other.append(1))
        print("switching on", flush=True)
        began = time.monotonic()
        light.active = True
        took = time.monotonic() - began
        say(took < 5.0)
        say(until(lambda: light.active and light.has_image))
        print("on again", flush=True)
        light.active = True
        print("on again done", flush=True)
        say(until(lambda: len(other) >= 2))
        stopped()
        count = len(other)
        mark = len(seen)
        say(until(lambda: len(seen) >= mark + 3))
        say(len(other) == count)
        say(raising[0] >= 3)
        light.active = False
        say(until(lambda: not light.active))
        # The light is off: the image kept is the last one the subscribers were given.
        say(np.array_equal(np.array(light.image), last[0]))
        say(type(light.image).__name__)
        """, tmp_path)
    assert lines == ["(False, False, None)", "False"] + ["True"] * 8 + ["WhiteLight"]
    # The second switch to the state the light was in sent nothing.
    again = log.partition("on again")[2].partition("on again done")[0]
    assert "Start white light" not in again
    assert "Start white light" in log.partition("switching on")[2]
    assert "ValueError: from the subscriber" in log or "from the subscriber" in log


def test_a_subscriber_disconnected_while_an_image_waits_for_it_is_never_called_again(tmp_path):
    # The script keeps the interpreter lock (no switch to another thread) until an image is stored
    # after it took the lock: that image's emission then waits in the subscriber for the lock, and
    # the subscriber is disconnected meanwhile. An emission already waiting when the lock was taken
    # would store no other image: the lock is let go and taken again.
    lines, log = run("""
        import threading
        light = acquisition.white_light()
        calls, seen = [], []
        # Each call records the thread it runs on: the thread that emits the images.
        stop = light.connect_newImage(lambda frame: calls.append(threading.get_ident()))
        light.active = True
        say(until(lambda: len(calls) >= 2))
        emitting = calls[-1]
        interval = sys.getswitchinterval()
        def waiting_image():
            sys.setswitchinterval(1000.0)
            first = memoryview(light.image)
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                if memoryview(light.image) != first:
                    # The emission reaches the subscriber, still under the lock: the emitting
                    # thread, which holds no interpreter state between its calls, takes one to
                    # wait for the lock.
                    while time.monotonic() < deadline:
                        if emitting in ts.thread_states():
                            return True
                    break
            sys.setswitchinterval(interval)
            return False
        # (until would ask once more after the answer.)
        limit = time.monotonic() + 60 * float(os.environ.get("ZV_TEST_TIME_SCALE", "1"))
        waiting = False
        while not waiting and time.monotonic() < limit:
            waiting = waiting_image()
            if not waiting:
                time.sleep(0.01)
        # Nothing lets the lock go before the disconnect (a write to a descriptor would).
        count = len(calls)
        stop()
        sys.setswitchinterval(interval)
        say(waiting)
        light.connect_newImage(lambda frame: seen.append(1))
        say(until(lambda: len(seen) >= 2))
        say(len(calls) == count)
        light.active = False
        say(until(lambda: not light.active))
        """, tmp_path)
    assert lines == ["True"] * 5


def test_a_fluorescence_shot_keeps_its_parameters_and_its_image(tmp_path):
    # A 1 s exposure: the shot's limit (twice the exposure, at least 200 ms) also covers the
    # device's own 150 ms of pauses before it fires, which a busy host stretches; at 20 ms the
    # image came after the limit now and then.
    lines, log = run("""
        import FrameStorePy
        parameters = D.FluoParameters(D.FluoChannel.DAPI, 1, seconds(1.0), 1, 50)
        shot = acquisition.take_fluo_shot(parameters)
        say(shot.params == parameters)
        say(shot.params.fluo_channel)
        say(until(lambda: shot.has_image))
        say(type(shot.image).__name__)
        try:
            AcquisitionPy.FluoShot()
        except TypeError as error:
            say("No constructor defined!" in str(error))
        """, tmp_path)
    # The run's log tells where a shot that brought no image stopped.
    assert lines == ["True", "FluoChannel.DAPI", "True", "FluoImage", "True"], log[-6000:]
