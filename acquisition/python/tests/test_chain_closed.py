"""The chained futures of AcquisitionPy's acquisition on the bench instrument (ZVK2) when its file
is closed while the offline reconstruction runs: the reconstruction ends, its extraction cannot
start on a closed file, and the reconstruction's future ends aborted with the reason instead of
waiting for ever. One acquisition in one fresh interpreter."""
import textwrap

import pytest

from zv_pytest import run_fresh, time_scale

ENVIRONMENT = {"OMP_WAIT_POLICY": "passive", "ZV_FFTW_PLANNER": "estimate", "ZV_FFTW_WISDOM": "off"}

PROGRAM = textwrap.dedent("""
    import datetime, os, tempfile
    os.close(0)
    def say(value):
        os.write(1, (str(value) + "\\n").encode())
    import LoggingPy
    LoggingPy.write_to_file(LOG)
    import _zv_testsupport as ts
    import DefinitionsPy as D
    from PropertiesPy import RI, DateProperty, seconds, meters
    from SystemPy import System, EmulationZvModel as M, EmulationMode as E
    from DevicesPy import Stage
    from AcquisitionPy import Acquisition, FocusMap
    path = ts.emulated_instrument(int(M.ZVK2), tempfile.mkdtemp())
    system = System()
    started = system.init(M.ON, E.ON, E.ON, ["--appConfig", path])
    assert started.wait(seconds(120.0)), started
    stage = system.morvane.stage
    dish = stage.wellplate_models["22ae547e-de2b-4071-b452-659df53dfc7f"]
    centre = D.Location(D.WellAddress(0, 0))
    focus = FocusMap()
    focus.set_focus(centre, meters(stage.position.coord(Stage.Axis.Z).value))
    acquisition = Acquisition()
    area = D.ParametrizedArea("Dish", D.GridScan(), 1, D.FluoParametersList(), D.WellAddress(0, 0),
                              D.WellAddress(0, 0))
    settings = D.AcquisitionSettings(
        measurement_period=seconds(0.2), measurement_number=3, last_known_cycle=-1,
        mounting_medium_name="No medium", mounting_medium_ri=RI(1.33), force_calibration=False,
        save_path=os.path.join(OUT, "closed.xvol"), locations=D.LocationList([centre]), wellplate=dish,
        do_autofocus=False, areas=D.ParametrizedAreaList([area]))
    created = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "Created")
    setup = D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=0.125, user_notes="",
                            creation_date=created, auto_extract_enabled=True)

    # Holograms are stored as they come: the offline reconstruction has three volumes to make,
    # and the file is closed on the system's thread right after it started (its job cancelled,
    # or not yet begun and then finding no file).
    ts.disable_live_reconstruction()
    a = acquisition.start_ri_fluo_discrete(setup, focus)
    say(("acquired", a.wait(seconds(300.0)), repr(a)))
    b = a.value()
    ts.close_open_file()
    say(("reconstructed", b.wait(seconds(PATIENCE)), repr(b), repr(b.value())))
    say(("extracted", os.path.exists(os.path.join(OUT, "closed_extracted_data"))))
    system.stop()
    """)


@pytest.fixture(scope="module")
def closed(tmp_path_factory):
    folder = tmp_path_factory.mktemp("closed")
    log = folder / "run.log"
    # A future left waiting shows within this patience; a completed one comes at once.
    patience = 60.0 * time_scale()
    result = run_fresh(f"LOG = {str(log)!r}\nOUT = {str(folder)!r}\nPATIENCE = {patience!r}\n" + PROGRAM,
                       env=ENVIRONMENT, timeout=240)
    assert result.returncode == 0, result.stderr[-4000:]
    answers = {}
    for line in result.stdout.splitlines():
        answer = eval(line)  # noqa: S307 (the tuples the program printed)
        answers[answer[0]] = answer[1:]
    return answers, log.read_text(encoding="utf-8", errors="replace")


def test_a_reconstruction_whose_file_is_closed_aborts_its_future_with_the_reason(closed):
    answers, log = closed
    assert answers["acquired"] == (True, "<RI Fluo Discrete Acquisition: ready>")
    ended, state, value = answers["reconstructed"]
    assert (ended, state) == (True, "<Offline reconstruction: aborted>"), value
    value = eval(value)  # noqa: S307 (the text's representation)
    # The reason is the extraction's own, as logged; nothing was extracted.
    assert isinstance(value, str) and value, value
    reason = log.partition("The extraction cannot start: ")[2].partition("\n")[0].strip()
    assert reason and reason in value, (reason, value)
    assert "Auto extract finished" not in log
    assert answers["extracted"] == (False,)
