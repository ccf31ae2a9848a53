"""An acquisition from AcquisitionPy on the bench instrument (ZVK2) that loses the microscope after
its first time point: the run waits for the unit, resumes its remaining time points into a recovery
file beside the set-up's archive once the unit is back, and the extraction's future names that file,
the one actually written, while a warning names both."""
import os
import re
import textwrap

import bench_system as bench

PROGRAM = bench.start() + bench.CENTRE + textwrap.dedent("""
    say(("out", OUT))
    a = acquisition.start_ri_fluo_discrete(discrete_setup("lost", 10), focus)
    # The control unit lost once the first time point's volume is made, with nine still to do.
    say(("stored", until(lambda: FIRST_STORED in text(), 120)))
    say(("cut", ts.bench_disconnect_unit()))
    chain = []
    future = a
    for _ in range(3):
        ended = future.wait(seconds(280.0))
        value = future.value()
        chain.append((ended, repr(future), value if value is None or isinstance(value, str) else repr(value)))
        if str(future.status) != "State.READY" or value is None or isinstance(value, str):
            break
        future = value
    say(("chain", chain))
    system.stop()
    """)


def test_a_run_that_resumed_after_a_lost_microscope_names_its_recovery_file(tmp_path):
    answers, log = bench.run(PROGRAM, tmp_path, FIRST_STORED="RIVol ready: annotations=")
    assert answers["stored"] == (True,), log[-6000:]
    assert answers["cut"] == (True,), log[-6000:]
    [out] = answers["out"]
    [chain] = answers["chain"]
    assert [(ended, shown) for ended, shown, _ in chain] == [
        (True, "<RI Fluo Discrete Acquisition: ready>"),
        (True, "<Offline reconstruction: ready>"),
        (True, "<Auto Extract: ready>"),
    ], (chain, log[-6000:])
    assert "Disconnection detected during cycle " in log, log[-6000:]
    archive = chain[-1][2]
    requested = os.path.join(out, "lost.xvol")
    # Beside the set-up's archive, under its stem, with the date of the restart.
    assert os.path.dirname(archive) == out, archive
    assert re.fullmatch(r"lost_Recovery_\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.xvol", os.path.basename(archive)), archive
    assert os.path.isfile(archive) and os.path.isfile(requested)
    # The file extracted is the recovery file: its results lie beside it, none beside the first.
    stem = os.path.splitext(archive)[0]
    assert os.path.isdir(stem + "_extracted_data"), sorted(os.listdir(out))
    assert not os.path.exists(os.path.join(out, "lost_extracted_data")), sorted(os.listdir(out))
    assert f"The acquisition was written into {archive}, not into {requested}" in log, log[-6000:]
