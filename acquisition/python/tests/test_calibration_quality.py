"""The quality warning of a frame whose calibration is graded below high: AcquisitionPy's acquisition
on the bench instrument (ZVK2) whose full calibration's optical-path correction is held to a
coherence the bench does not reach, so that it is graded poor; the stored location file then
records the poor grade, and the RI volume's record in the frame's index carries the warning. One
calibrated acquisition in one fresh interpreter."""
import json
import textwrap
import zipfile

import pytest

import bench_system as bench

# The holograms' total mean coherence (some 110 on the bench) never passes 1e9: the correction
# converges and is graded poor.
PROGRAM = bench.start("low_quality_coherence=1e9") + bench.CENTRE + textwrap.dedent("""
    setup = discrete_setup("poor", 1, calibrate=True, extract=False)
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
    answers, log = bench.run(PROGRAM, folder, timeout=280)
    return folder, answers, log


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
