"""How each future of AcquisitionPy's acquisition chain and of its offline reconstruction ends, path
by path, on the bench instrument (ZVK2) from Python: ready with its value, aborted with its reason,
cancelled with its text. One fresh interpreter runs the paths one after the other on a small file
system of its own (OUT), which is filled to its last byte at the moment an offline reconstruction
has opened a location's file and is about to write its volumes."""
import os
import textwrap

import pytest

import bench_system as bench

PROGRAM = bench.start() + bench.CENTRE + textwrap.dedent("""
    filler = os.path.join(OUT, "filler")
    FULL_AT = "Frames to be reconstructed for current .vol"

    say(("out", OUT))

    def start(name, time_points):
        return acquisition.start_ri_fluo_discrete(discrete_setup(name, time_points), focus)

    def end(path, future):
        # The future's end, its text form and its value (a future shown by its text form).
        ended = future.wait(seconds(300.0))
        value = future.value()
        say((path, ended, repr(future), value if value is None or isinstance(value, str) else repr(value)))
        return value

    # The whole chain, ready; nothing is left to reconstruct of it.
    reconstruction = end("acquisition ready", start("ready", 1))
    extraction = end("reconstruction ready", reconstruction)
    end("extraction ready", extraction)
    say(("extracted ready", os.path.exists(os.path.join(OUT, "ready_extracted_data"))))
    end("offline reconstruction refused", acquisition.start_offline_reconstruction())

    # Holograms are stored as they come from here on: each offline reconstruction has volumes to
    # make. The reconstruction's future cancelled while the job runs.
    ts.disable_live_reconstruction()
    reconstruction = end("acquisition before a cancel", start("cancelled", 3))
    reconstruction.cancel()
    end("reconstruction cancelled", reconstruction)

    # The disk full as the reconstruction is about to write its volumes.
    ts.fill_disk_at("Api", FULL_AT, filler)
    reconstruction = end("acquisition before a full disk", start("full", 2))
    end("reconstruction on a full disk", reconstruction)
    say(("extracted full", os.path.exists(os.path.join(OUT, "full_extracted_data"))))

    # The same reconstruction started on its own: on a full disk again, then with the space back.
    os.remove(filler)
    say(("possible", acquisition.can_start_offline_reconstruction()))
    ts.fill_disk_at("Api", FULL_AT, filler)
    end("offline reconstruction on a full disk", acquisition.start_offline_reconstruction())
    os.remove(filler)
    end("offline reconstruction ready", acquisition.start_offline_reconstruction())
    system.stop()
    """)

# The value of the futures a full disk ended: the job's reason, as it logged it.
FULL = "FULL"
FAILED = "Offline reconstruction failed: "

# The value of an extraction that ended ready: the path of the archive it read (OUT's file).
class Archive(str):
    pass


# Each path: (path, how the future ends, its value). A future handed out as the value is named by
# its description.
ENDS = [
    ("acquisition ready", "ready", "<Offline reconstruction"),
    ("reconstruction ready", "ready", "<Auto Extract"),
    ("extraction ready", "ready", Archive("ready.xvol")),
    ("offline reconstruction refused", "aborted", "Cannot start offline reconstruction"),
    ("acquisition before a cancel", "ready", "<Offline reconstruction"),
    ("reconstruction cancelled", "aborted", "The offline reconstruction was cancelled"),
    ("acquisition before a full disk", "ready", "<Offline reconstruction"),
    ("reconstruction on a full disk", "aborted", FULL),
    ("offline reconstruction on a full disk", "aborted", FULL),
    ("offline reconstruction ready", "ready", None),
]


@pytest.fixture(scope="module")
def ends(tmp_path_factory):
    return bench.run(PROGRAM, tmp_path_factory.mktemp("ends"), small_disk=128 << 20)


@pytest.mark.parametrize("path, state, value", ENDS, ids=[row[0] for row in ENDS])
def test_each_future_ends_with_its_value_its_reason_or_its_text(ends, path, state, value):
    answers, log = ends
    ended, shown, held = answers[path]
    assert ended, (shown, held)
    assert shown.endswith(f": {state}>"), (shown, held)
    if isinstance(value, Archive):
        [out] = answers["out"]
        assert held == os.path.join(out, value), held
    elif value == FULL:
        assert isinstance(held, str) and held.startswith(FAILED), held
        assert "No space left on device" in held, held
        # The text the job logged, word for word.
        assert held in log
    elif isinstance(value, str) and value.startswith("<"):
        assert held.split(":")[0] == value, held
    else:
        assert held == value


def test_nothing_is_extracted_of_a_reconstruction_that_failed_or_was_cancelled(ends):
    answers, log = ends
    assert answers["extracted ready"] == (True,)
    assert answers["extracted full"] == (False,)
    # Past the first reconstruction the log tells of no extraction.
    after = log.partition("Cancelling offline reconstruction")[2]
    assert after
    assert "Auto extract finished" not in after
    assert "gridscan images, found" not in after
    assert "The offline reconstruction failed, nothing is extracted: " + FAILED in after


def test_the_reconstruction_that_failed_can_be_started_again(ends):
    answers, _ = ends
    assert answers["possible"] == (True,)
