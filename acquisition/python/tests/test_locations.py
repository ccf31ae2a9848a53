"""Acquisitions of several locations from AcquisitionPy on the bench instrument (ZVK2, with its
hardware autofocus): three locations in the 35 mm dish, and one location in each of two dishes of
the 4-dish holder, each run with the autofocus and the laser spot's reference taken where the sample is in
focus; then the futures that end aborted, each holding the reason's text as its value. Every
process runs at most one full calibration: the runs that acquire have a process each, the refused
starts and the aborted run share one."""
import textwrap

import pytest

from zv_pytest import run_fresh

# Idle OpenMP threads that spin starve the reconstruction's FFTs (libgomp reads the policy at
# start-up only); transforms are planned at once.
ENVIRONMENT = {"OMP_WAIT_POLICY": "passive", "ZV_FFTW_PLANNER": "estimate", "ZV_FFTW_WISDOM": "off"}

START = textwrap.dedent("""
    import datetime, os, sys, tempfile, time
    os.close(0)
    # InterpPy sends Python's own streams to the log: answers go to the descriptor.
    def say(*value):
        os.write(1, (repr(value) + "\\n").encode())
    def text():
        # The file's lines are written out in blocks: what has been logged, written out first.
        LoggingPy.flush()
        with open(LOG, encoding="utf-8", errors="replace") as file:
            return file.read()
    def until(condition, seconds_=60):
        # A sanitizer's build runs several times slower (ZV_TEST_TIME_SCALE).
        deadline = time.monotonic() + seconds_ * float(os.environ.get("ZV_TEST_TIME_SCALE", "1"))
        while time.monotonic() < deadline and not condition():
            time.sleep(0.01)
        return condition()
    import LoggingPy
    LoggingPy.write_to_file(LOG)
    import _zv_testsupport as ts
    import FrameStorePy
    import DefinitionsPy as D
    import StoragePy
    from PropertiesPy import RI, DateProperty, seconds, meters
    from SystemPy import System, EmulationZvModel as M, EmulationMode as E
    from DevicesPy import Stage
    from AcquisitionPy import Acquisition, FocusMap
    path = ts.emulated_instrument(int(M.ZVK2), tempfile.mkdtemp())
    system = System()
    started = system.init(M.ON, E.ON, E.ON, ["--appConfig", path])
    assert started.wait(seconds(120.0)), started
    stage = system.morvane.stage
    acquisition = Acquisition()
    DISH = stage.wellplate_models["22ae547e-de2b-4071-b452-659df53dfc7f"]
    HOLDER = stage.wellplate_models["ee1c8401-614f-4c20-a849-465288581dfd"]
    # Where the bench's sample is in focus, and its laser spot centred: the stage's height.
    FOCUS = -100e-6

    def location(well, x, y, number):
        offset = D.Position(meters(x), meters(y), meters(0.0))
        return D.Location(well, offset, number, "location", "Location")

    def reference():
        # The laser spot where the sample is in focus, as a user takes it: an autofocus shot with
        # the stage at the focus height. A shot is taken from idle only (refused at once while the
        # machine settles after the move).
        stage.move_axis_absolute(Stage.Axis.Z, meters(FOCUS))
        assert stage.wait_for_idle(seconds(60.0))
        deadline = time.monotonic() + 100
        while time.monotonic() < deadline:
            shot = acquisition.take_af_shot(False)
            if shot.wait(seconds(5.0)) and str(shot.status) == "State.READY":
                return acquisition.laser_spot(shot.value()[0])
            time.sleep(0.01)

    def setup(name, plate, locations, first, last, autofocus=True):
        area = D.ParametrizedArea("Area", D.GridScan(), 1, D.FluoParametersList(), first, last)
        settings = D.AcquisitionSettings(
            measurement_period=seconds(1.0), measurement_number=1, last_known_cycle=-1,
            mounting_medium_name="No medium", mounting_medium_ri=RI(1.337), force_calibration=False,
            save_path=os.path.join(OUT, name + ".xvol"), locations=D.LocationList(locations), wellplate=plate,
            do_autofocus=autofocus, areas=D.ParametrizedAreaList([area]))
        created = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "Created")
        return D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=0.125, user_notes="",
                               creation_date=created, auto_extract_enabled=True)

    def chain(future):
        # Each future of the chain in turn: its end, its text form, and the next one or the value
        # of the last.
        ends = []
        for _ in range(3):
            ended = future.wait(seconds(300.0))
            value = future.value()
            ends.append((ended, repr(future), value if value is None or isinstance(value, str) else repr(value)))
            if str(future.status) != "State.READY" or value is None or isinstance(value, str):
                break
            future = value
        return ends, future

    def frames(name):
        # The frames of each location's file, read back through StoragePy, by file name.
        folder = os.path.join(OUT, name + "_vol_files")
        counts = {}
        for file in sorted(os.listdir(folder)):
            if file.endswith(".vol"):
                vol = StoragePy.VolArchive(os.path.join(folder, file))
                vol.open(StoragePy.open_mode.READ_ONLY)
                counts[file] = vol.frame_count()
        return counts

    def stored_locations(name):
        coordinator = StoragePy.OpenedFilesCoordinator()
        coordinator.load(os.path.join(OUT, name + ".xvol"))
        stored = [(place.well.well_name, place.numberWithinWell.value)
                  for place in coordinator.acquisition_settings().locations.value]
        coordinator.close(False)
        return stored
    """)


def run(code, tmp_path, timeout=290):
    """The answers (tuples) of code run on the started bench system, which is stopped afterwards,
    and the text of the run's log."""
    log = tmp_path / "run.log"
    program = f"LOG = {str(log)!r}\nOUT = {str(tmp_path)!r}\n" + START + textwrap.dedent(code) + "\nsystem.stop()\n"
    result = run_fresh(program, env=ENVIRONMENT, timeout=timeout)
    assert result.returncode == 0, result.stderr[-4000:]
    answers = {}
    for line in result.stdout.splitlines():
        answer = eval(line)  # noqa: S307 (the tuples the program printed)
        answers[answer[0]] = answer[1:]
    return answers, log.read_text(encoding="utf-8", errors="replace")


READY_CHAIN = [(True, "<RI Fluo Discrete Acquisition: ready>", "<Offline reconstruction: in progress...>"),
               (True, "<Offline reconstruction: ready>", "<Auto Extract: in progress...>"),
               (True, "<Auto Extract: ready>", None)]


def ready_chain(ends):
    """The chain's ends with the futures handed out shown by name only (a handed-out future may
    have ended by the time its text form was taken)."""
    return [(ended, state, value.split(":")[0] + ">" if isinstance(value, str) else value)
            for ended, state, value in ends]


def expected_ready_chain():
    return [(ended, state, value.split(":")[0] + ">" if isinstance(value, str) else value)
            for ended, state, value in READY_CHAIN]


def test_several_locations_in_one_dish_are_each_acquired_once_with_the_autofocus(tmp_path):
    answers, log = run("""
        spot = reference()
        say("spot", spot)
        well = D.WellAddress(0, 0)
        places = [location(well, 0.0, 0.0, 1), location(well, 1.5e-3, -0.5e-3, 2), location(well, -0.8e-3, 2e-3, 3)]
        focus = FocusMap()
        focus.set_focus(places[0], meters(FOCUS), spot)
        say("chain", chain(acquisition.start_ri_fluo_discrete(setup("dish", DISH, places, well, well), focus))[0])
        say("frames", frames("dish"))
        say("stored", stored_locations("dish"))
        """, tmp_path)
    [spot] = answers["spot"]
    assert spot is not None and len(spot) == 2, spot
    [ends] = answers["chain"]
    assert ready_chain(ends) == expected_ready_chain(), (ends, log[-6000:])
    # One file per location, one frame in each.
    [counts] = answers["frames"]
    assert list(counts.values()) == [1, 1, 1], counts
    [stored] = answers["stored"]
    assert sorted(number for _, number in stored) == [1, 2, 3], stored
    # The hardware autofocus ran: no location went without it.
    assert "No AF reference" not in log
    assert "Did not expect empty initial focus" not in log


def test_locations_in_several_dishes_of_the_holder_are_each_acquired_once_with_the_autofocus(tmp_path):
    answers, log = run("""
        spot = reference()
        first, second = D.WellAddress(0, 0), D.WellAddress(1, 0)
        places = [location(first, 1e-3, 1e-3, 1), location(second, -1e-3, 0.5e-3, 1)]
        focus = FocusMap()
        focus.set_focus(places[0], meters(FOCUS), spot)
        focus.set_focus(places[1], meters(FOCUS), spot)
        say("chain", chain(acquisition.start_ri_fluo_discrete(setup("holder", HOLDER, places, first, second),
                                                             focus))[0])
        say("frames", frames("holder"))
        say("stored", stored_locations("holder"))
        """, tmp_path)
    [ends] = answers["chain"]
    assert ready_chain(ends) == expected_ready_chain(), (ends, log[-6000:])
    [counts] = answers["frames"]
    assert list(counts.values()) == [1, 1], counts
    [stored] = answers["stored"]
    assert sorted(stored) == [("A1", 1), ("B1", 1)], stored


# The paths that end a future aborted, each with its reason as the value: (case, process, future,
# the reason). The refused starts and the aborted run share one process; the failed extraction
# runs to its end in its own.
ABORTED = [
    ("several locations without autofocus", "refusals", "acquisition",
     "Autofocus is mandatory if you have multiple locations."),
    ("autofocus without a laser spot reference", "refusals", "acquisition", "No AF reference for any well"),
    ("no focus for the locations' well", "refusals", "acquisition", "Missing line: A\nMissing line: 1\n"),
    ("a location out of reach of the wells with focus", "refusals", "acquisition",
     "No focus for [#1 of well B1 at pos 0,0,0] um: its well is out of reach of the wells given a focus"),
    ("aborted while it runs", "refusals", "acquisition", "The acquisition was aborted"),
    ("the extraction failing", "extraction", "extraction", "EXTRACTION"),
]


@pytest.fixture(scope="module")
def refusals(tmp_path_factory):
    folder = tmp_path_factory.mktemp("refusals")
    return run("""
        well = D.WellAddress(0, 0)
        places = [location(well, 0.0, 0.0, 1), location(well, 1e-3, 0.0, 2)]
        plain = FocusMap()
        plain.set_focus(places[0], meters(FOCUS))
        def refused(name, future):
            future.wait(seconds(60.0))
            say(name, repr(future), future.value())
        refused("several locations without autofocus",
                acquisition.start_ri_fluo_discrete(setup("manual", DISH, places, well, well, autofocus=False), plain))
        refused("autofocus without a laser spot reference",
                acquisition.start_ri_fluo_discrete(setup("unreferenced", DISH, places, well, well), plain))
        refused("no focus for the locations' well",
                acquisition.start_ri_fluo_discrete(setup("unfocused", DISH, places, well, well), FocusMap()))
        outside = [location(well, 0.0, 0.0, 1), location(D.WellAddress(1, 0), 0.0, 0.0, 1)]
        refused("a location out of reach of the wells with focus",
                acquisition.start_ri_fluo_discrete(setup("outside", HOLDER, outside, well, well), plain))
        # Nothing of the refused starts reached the disk.
        say("files", sorted(name for name in os.listdir(OUT) if name.endswith(".xvol")))
        starts = text().count("Starting acquisition with settings")
        future = acquisition.start_ri_fluo_discrete(setup("aborted", DISH, places[:1], well, well, autofocus=False),
                                                    plain)
        until(lambda: text().count("Starting acquisition with settings") > starts)
        ts.abort_acquisition()
        refused("aborted while it runs", future)
        """, folder)


@pytest.fixture(scope="module")
def extraction(tmp_path_factory):
    folder = tmp_path_factory.mktemp("extraction")
    return run("""
        well = D.WellAddress(0, 0)
        # A file stands where the extraction's folder goes: the extraction cannot make it.
        blocked = os.path.join(OUT, "blocked_extracted_data")
        with open(blocked, "w") as file:
            file.write("in the way")
        focus = FocusMap()
        focus.set_focus(location(well, 0.0, 0.0, 1), meters(FOCUS))
        ends, extract = chain(acquisition.start_ri_fluo_discrete(
            setup("blocked", DISH, [location(well, 0.0, 0.0, 1)], well, well, autofocus=False), focus))
        say("ends", ends)
        say("blocked", blocked)
        # The run's end is told after its error: the future stays as the error left it.
        say("told", until(lambda: "Ending extraction" in text()))
        say("the extraction failing", repr(extract), extract.value())
        """, folder)


@pytest.mark.parametrize("case, process, future, reason", ABORTED, ids=[row[0] for row in ABORTED])
def test_a_future_that_ends_aborted_holds_its_reason(case, process, future, reason, request):
    answers, log = request.getfixturevalue(process)
    if reason == "EXTRACTION":
        [blocked] = answers["blocked"]
        reason = "Failed to lock directory, some other application might be using it: " + blocked
    state, value = answers[case]
    assert state.endswith(": aborted>"), (state, value)
    assert value == reason


def test_the_refused_starts_leave_nothing_on_disk_and_log_their_reason(refusals):
    answers, log = refusals
    assert answers["files"] == ([],)
    assert "Couldn't start Acquisition: Autofocus is mandatory if you have multiple locations." in log
    assert "Acquisition refused: No AF reference for any well" in log
    assert "Acquisition aborted, stopping" in log


def test_a_failed_extraction_ends_its_future_aborted_for_good_after_the_reconstruction(extraction):
    answers, log = extraction
    [ends] = answers["ends"]
    assert ends[0][:2] == (True, "<RI Fluo Discrete Acquisition: ready>")
    assert ends[1][:2] == (True, "<Offline reconstruction: ready>")
    assert ends[2][:2] == (True, "<Auto Extract: aborted>")
    # The run's end, told after its error, completed nothing.
    assert answers["told"] == (True,)
    assert "Auto extract failed: Failed to lock directory" in log
    assert "Auto extract finished" not in log
