"""The bench system (ZVK2 on the optical bench) that AcquisitionPy's end-to-end programs start in a
fresh interpreter: the prelude each program begins with, the dish's centre in focus with a discrete
set-up there, and the run of a program with its answers read back."""
import textwrap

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
