"""The quality warning of a frame whose calibration is graded below high: AcquisitionPy's acquisition
on the bench instrument (ZVK2) whose full calibration's optical-path correction is held to a
coherence the bench does not reach, so that it is graded poor; the stored location file then
records the poor grade, and the RI volume's record in the frame's index carries the warning. One
calibrated acquisition in one fresh interpreter."""
import json
import textwrap
import zipfile

import pytest

from zv_pytest import run_fresh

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
    # The holograms' total mean coherence (some 110 on the bench) never passes 1e9: the
    # correction converges and is graded poor.
    path = ts.emulated_instrument(int(M.ZVK2), tempfile.mkdtemp(), low_quality_coherence=1e9)
    system = System()
    started = system.init(M.ON, E.ON, E.ON, ["--appConfig", path])
    assert started.wait(seconds(120.0)), started
    stage = system.morvane.stage
    dish = stage.wellplate_models["22ae547e-de2b-4071-b452-659df53dfc7f"]
    centre = D.Location(D.WellAddress(0, 0))
    focus = FocusMap()
    focus.set_focus(centre, meters(stage.position.coord(Stage.Axis.Z).value))
    area = D.ParametrizedArea("Dish", D.GridScan(), 1, D.FluoParametersList(), D.WellAddress(0, 0),
                              D.WellAddress(0, 0))
    settings = D.AcquisitionSettings(
        measurement_period=seconds(0.2), measurement_number=1, last_known_cycle=-1,
        mounting_medium_name="No medium", mounting_medium_ri=RI(1.33), force_calibration=True,
        save_path=os.path.join(OUT, "poor.xvol"), locations=D.LocationList([centre]), wellplate=dish,
        do_autofocus=False, areas=D.ParametrizedAreaList([area]))
    created = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "Created")
    setup = D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=0.125, user_notes="",
                            creation_date=created, auto_extract_enabled=False)
    acquisition = Acquisition()
    a = acquisition.start_ri_fluo_discrete(setup, focus)
    say(("acquired", a.wait(seconds(240.0)), repr(a)))
    b = a.value()
    say(("reconstructed", b.wait(seconds(240.0)), repr(b)))
    system.stop()
    """)


def children(node, name):
    """Every property record of that name in a stored property tree."""
    if isinstance(node, dict):
        if node.get("name") == name:
            yield node
        for value in node.values():
            yield from children(value, name)
    elif isinstance(node, list):
        for value in node:
            yield from children(value, name)


@pytest.fixture(scope="module")
def poor(tmp_path_factory):
    folder = tmp_path_factory.mktemp("poor")
    log = folder / "run.log"
    result = run_fresh(f"LOG = {str(log)!r}\nOUT = {str(folder)!r}\n" + PROGRAM, env=ENVIRONMENT, timeout=280)
    assert result.returncode == 0, result.stderr[-4000:]
    answers = {}
    for line in result.stdout.splitlines():
        answer = eval(line)  # noqa: S307 (the tuples the program printed)
        answers[answer[0]] = answer[1:]
    return folder, answers, log.read_text(encoding="utf-8", errors="replace")


def test_a_frame_of_a_calibration_graded_poor_is_stored_with_the_quality_warning(poor):
    folder, answers, log = poor
    assert answers["acquired"] == (True, "<RI Fluo Discrete Acquisition: ready>"), answers
    assert answers["reconstructed"][0] is True, answers
    assert "Low quality acquisition" in log
    [archive] = folder.glob("poor_vol_files/*.vol")
    with zipfile.ZipFile(archive) as vol:
        grades = [grade["value"] for grade in children(json.loads(vol.read("calibration_qualities.json")),
                                                       "calib_quality")]
        frames = [name for name in vol.namelist() if name.count("/") == 1 and name.endswith("/index.json")]
        records = [json.loads(vol.read(name)) for name in frames]
    assert grades == ["POOR"], grades
    assert frames, "no frame was stored"
    for name, record in zip(frames, records):
        warnings = [flag["value"] for flag in children(record, "has_quality_warning")]
        # The frame's one RI volume, its warning raised by the calibration's grade (the bench's
        # holograms all unwrap: the reconstruction itself raises none).
        assert warnings == [True], (name, warnings)
        [kept] = [count["value"] for count in children(record, "unwrapped_hologram_count")]
        assert kept > 0, (name, kept)
