"""The chained futures of AcquisitionPy's acquisition on the bench instrument (ZVK2) when its file
is closed while the offline reconstruction runs: the reconstruction ends, its extraction cannot
start on a closed file, and the reconstruction's future ends aborted with the reason instead of
waiting for ever. One acquisition in one fresh interpreter."""
import textwrap

import pytest

import bench_system as bench
from zv_pytest import time_scale

PROGRAM = bench.start() + bench.CENTRE + textwrap.dedent("""
    setup = discrete_setup("closed", 3)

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
    # A future left waiting shows within this patience; a completed one comes at once.
    return bench.run(PROGRAM, tmp_path_factory.mktemp("closed"), timeout=240, PATIENCE=60.0 * time_scale())


def test_a_reconstruction_whose_file_is_closed_aborts_its_future_with_the_reason(closed):
    answers, log = closed
    assert answers["acquired"] == (True, "<RI Fluo Discrete Acquisition: ready>")
    ended, state, value = answers["reconstructed"]
    assert (ended, state) == (True, "<Offline reconstruction: aborted>"), value
    value = eval(value)  # noqa: S307 (the text's representation)
    # The reason is the extraction's own, as logged (the job was cancelled), or the job's, when it
    # began after the close and found no file; nothing was extracted.
    assert isinstance(value, str) and value, value
    reason = (log.partition("The extraction cannot start: ")[2].partition("\n")[0].strip()
              or log.partition("The offline reconstruction failed, nothing is extracted: ")[2].partition("\n")[0].strip())
    assert reason and reason in value, (reason, value)
    assert "Auto extract finished" not in log
    assert answers["extracted"] == (False,)
