"""The bench system (ZVK2 on the optical bench) that AcquisitionPy's end-to-end programs start in a
fresh interpreter: the prelude each program begins with, the dish's centre in focus with a discrete
set-up there, the run of a program with its answers read back, the run of a grid scan, and the
bench's nuclei as a stain shows them."""
import textwrap

import numpy as np

from zv_pytest import run_fresh

# Idle OpenMP threads that spin starve the reconstruction's FFTs (libgomp reads the policy at
# start-up only); transforms are planned at once.
ENVIRONMENT = {"OMP_WAIT_POLICY": "passive", "ZV_FFTW_PLANNER": "estimate", "ZV_FFTW_WISDOM": "off"}

_START = """
    import datetime, os, sys, tempfile, time
    os.close(0)
    # InterpPy sends Python's own streams to the log: answers go to the descriptor.
    def say(value):
        os.write(1, (str(value) + "\\n").encode())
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
    import DefinitionsPy as D
    from PropertiesPy import RI, DateProperty, seconds, meters
    from SystemPy import System, EmulationZvModel as M, EmulationMode as E
    from DevicesPy import Stage
    from AcquisitionPy import Acquisition, FocusMap
    path = ts.emulated_instrument(int(M.ZVK2), tempfile.mkdtemp(){options})
    system = System()
    started = system.init(M.ON, E.ON, E.ON, ["--appConfig", path])
    assert started.wait(seconds(120.0)), started
    stage = system.morvane.stage
    acquisition = Acquisition()
"""

CENTRE = textwrap.dedent("""
    # The 35 mm dish, its centre in focus where the stage stands after the start.
    dish = stage.wellplate_models["22ae547e-de2b-4071-b452-659df53dfc7f"]
    centre = D.Location(D.WellAddress(0, 0))
    focus = FocusMap()
    focus.set_focus(centre, meters(stage.position.coord(Stage.Axis.Z).value))

    def discrete_setup(name, time_points, calibrate=False, extract=True):
        # One location at the centre, time points 0.2 s apart, stored in OUT as <name>.xvol.
        area = D.ParametrizedArea("Dish", D.GridScan(), 1, D.FluoParametersList(), D.WellAddress(0, 0),
                                  D.WellAddress(0, 0))
        settings = D.AcquisitionSettings(
            measurement_period=seconds(0.2), measurement_number=time_points, last_known_cycle=-1,
            mounting_medium_name="No medium", mounting_medium_ri=RI(1.33), force_calibration=calibrate,
            save_path=os.path.join(OUT, name + ".xvol"), locations=D.LocationList([centre]), wellplate=dish,
            do_autofocus=False, areas=D.ParametrizedAreaList([area]))
        created = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "Created")
        return D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=0.125, user_notes="",
                               creation_date=created, auto_extract_enabled=extract)
""")


def start(options=""):
    """The prelude: say (an answer to the test, one line), text (the log so far), until (a scaled
    wait for a condition), the log in LOG, the modules, the bench system started (options: more
    keyword arguments of the emulated instrument, as text), its stage and an Acquisition."""
    return textwrap.dedent(_START.replace("{options}", ", " + options if options else ""))


def run(program, folder, timeout=290, every=False, small_disk=None, **values):
    """The answers (the tuples the program said, by their first element: the last one, or with
    every a list of them all) of program run in a fresh interpreter with LOG and OUT in folder and
    the values given defined first, and the text of its log. With small_disk (bytes) OUT is a file
    system of that size of the run's own (the log stays in folder), gone once the run ends."""
    log = folder / "run.log"
    out = "os.environ['ZV_SMALL_DISK']" if small_disk is not None else repr(str(folder))
    header = f"import os\nLOG = {str(log)!r}\nOUT = {out}\n" + "".join(
        f"{name} = {value!r}\n" for name, value in values.items())
    result = run_fresh(header + program, env=ENVIRONMENT, timeout=timeout, small_disk=small_disk)
    assert result.returncode == 0, result.stderr[-4000:]
    answers = {}
    for line in result.stdout.splitlines():
        answer = eval(line)  # noqa: S307 (the tuples the program printed)
        if every:
            answers.setdefault(answer[0], []).append(answer[1:])
        else:
            answers[answer[0]] = answer[1:]
    return answers, log.read_text(encoding="utf-8", errors="replace")


_GRID = """
    import datetime, json, os, threading, time
    import numpy as np
    import LoggingPy
    LoggingPy.write_to_file(os.path.join(OUT, "run.log"))
    LoggingPy.change_console_level(LoggingPy.level.off)
    import _zv_testsupport as ts
    import FrameStorePy  # noqa: F401
    import DefinitionsPy as D
    from PropertiesPy import RI, DateProperty, seconds, meters
    from SystemPy import System, EmulationZvModel as M, EmulationMode as E
    from AcquisitionPy import Acquisition, FocusMap
    instrument = os.path.join(OUT, "instrument")
    os.makedirs(instrument)
    path = ts.emulated_instrument(int(M.ZVK2), instrument)
    system = System()
    started = system.init(M.ON, E.ON, E.ON, ["--appConfig", path])
    assert started.wait(seconds(120.0)), started
    try:
        dish = system.morvane.stage.wellplate_models["22ae547e-de2b-4071-b452-659df53dfc7f"]
        acquisition = Acquisition()
        overlap = D.AppConfig(path).gridscan.overlap
        grid = acquisition.generate_gridscan(GRID[0], GRID[1], overlap)
        location = D.Location(D.WellAddress(0, 0), D.Position(meters(PLACE[0]), meters(PLACE[1]), meters(0.0)))
        dapi = D.FluoParameters(D.FluoChannel.DAPI, 1, seconds(0.001), 0, 50)
        area = D.ParametrizedArea("Grid", grid, 1, D.FluoParametersList([dapi]), D.WellAddress(0, 0),
                                  D.WellAddress(0, 0))
        archive = os.path.join(OUT, "grid.xvol")
        settings = D.AcquisitionSettings(
            measurement_period=seconds(1.0), measurement_number=1, last_known_cycle=-1,
            mounting_medium_name="No medium", mounting_medium_ri=RI(MEDIUM), force_calibration=False,
            save_path=archive, locations=D.LocationList([location]), wellplate=dish, do_autofocus=False,
            areas=D.ParametrizedAreaList([area]))
        created = DateProperty(datetime.datetime(2026, 3, 4, 5, 6, 7), "creation_date", "Created")
        setup = D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=overlap, user_notes="",
                                creation_date=created, auto_extract_enabled=True)
        focus = FocusMap()
        focus.set_focus(location, meters(-100e-6))
        # Where the bench's frames were taken, each place once, in the order first seen.
        places = []
        acquiring = True
        def watch():
            while acquiring:
                x, y, _ = ts.bench_stage()
                if (x, y) not in places:
                    places.append((x, y))
                time.sleep(0.001)
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        future = acquisition.start_ri_fluo_discrete(setup, focus)
        for step in ("acquired", "reconstructed", "extracted"):
            ended = future.wait(seconds(300.0))
            assert ended and str(future.status) == "State.READY", (step, repr(future), future.value())
            if step == "acquired":
                acquiring = False
                watcher.join()
            if step != "extracted":
                future = future.value()
{then}
    finally:
        system.stop()
"""


def grid_scan(folder, then, columns, rows, place, medium=1.337, timeout=290, **values):
    """Runs in a fresh interpreter, with OUT the folder and the values given defined first, a grid
    scan of columns x rows overlapping tiles on the started bench system: one location at place
    (metres from the dish's centre, in focus), refractive index and the nuclei's stain in a
    medium of that index, into OUT/grid.xvol (the log in OUT/run.log, the instrument's files in
    OUT/instrument); its acquisition, reconstruction and extraction each waited for and ready.
    Then the program's code then runs, with dish, location, path (the application configuration),
    archive and places (where the bench's stage stood for the frames, each place once, in the
    order first seen) at hand, before the system stops."""
    header = f"OUT = {str(folder)!r}\nGRID = {(columns, rows)!r}\nPLACE = {tuple(place)!r}\nMEDIUM = {medium!r}\n"
    header += "".join(f"{name} = {value!r}\n" for name, value in values.items())
    program = textwrap.dedent(_GRID.replace("{then}", textwrap.indent(textwrap.dedent(then), " " * 8)))
    result = run_fresh(header + program, env=ENVIRONMENT, timeout=timeout)
    assert result.returncode == 0, result.stdout + result.stderr[-4000:]


def nuclei(cells, shape, pixel, shift=(0.0, 0.0)):
    """The bench's stain of the nuclei: each nucleus's thickness on a stored page of shape centred
    on the view (columns along the stage's x, rows along its y), cells given from the view's
    centre; with shift (metres), the page centred that far from the view."""
    rows, columns = shape
    y = (np.arange(rows) - rows // 2)[:, None] * pixel + shift[1]
    x = (np.arange(columns) - columns // 2)[None, :] * pixel + shift[0]
    thickness = np.zeros(shape)
    for cell in cells:
        if cell["compartment"] != 1:
            continue
        cx, cy, _ = cell["centre"]
        a, b, c = cell["semi_axes"]
        inside = 1.0 - ((x - cx) / a) ** 2 - ((y - cy) / b) ** 2
        thickness += 2.0 * c * np.sqrt(np.clip(inside, 0.0, None))
    return thickness
