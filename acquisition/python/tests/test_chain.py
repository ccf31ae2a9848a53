"""The chained futures of AcquisitionPy's acquisitions on the bench instrument (ZVK2), one system for
the file: the extraction future cancelled, the reconstruction future cancelled during the
reconstruction, an acquisition aborted, an acquisition whose writes fail, one whose calibration
fails, one whose every location fails after its calibration; and the holograms of three time
points at one place, each an exposure of its own. The acquisitions run one after the other in one
fresh interpreter; each case reads its part of the answers."""
import os
import textwrap

import pytest

import bench_system as bench

PROGRAM = bench.start() + bench.CENTRE + textwrap.dedent("""
    def start(name, time_points, calibrate=False):
        return acquisition.start_ri_fluo_discrete(discrete_setup(name, time_points, calibrate), focus)

    say(("out", OUT))

    # The extraction future cancelled as soon as it is handed out.
    a = start("extraction", 1)
    say(("extraction", repr(a)))
    say(("extraction", a.wait(seconds(300.0)), repr(a), a.is_cancellable()))
    b = a.value()
    say(("extraction", b.wait(seconds(300.0)), repr(b), b.is_cancellable()))
    c = b.value()
    c.cancel()
    say(("extraction", repr(c), c.value()))

    # The reconstruction future cancelled while the offline reconstruction runs: holograms are
    # stored as they come, so the reconstruction has three volumes to make.
    ts.disable_live_reconstruction()
    a = start("reconstruction", 3)
    say(("reconstruction", a.wait(seconds(300.0)), repr(a)))
    b = a.value()
    b.cancel()
    say(("reconstruction", b.wait(seconds(300.0)), repr(b), b.value()))

    # An acquisition aborted once it runs.
    starts = text().count("Starting acquisition with settings")
    a = start("aborted", 1)
    say(("aborted", until(lambda: text().count("Starting acquisition with settings") > starts)))
    ts.abort_acquisition()
    say(("aborted", a.wait(seconds(300.0)), repr(a), a.value()))

    # An acquisition whose location file cannot be made by its first write (a file stands where
    # its working folder goes): the failed write ends the acquisition's future with the failure's
    # text, and the process lives on.
    os.makedirs(os.path.join(OUT, "unwritable_vol_files"))
    with open(os.path.join(OUT, "unwritable_vol_files", "wellA1_loc01.vol.workdir"), "w") as blocking:
        blocking.write("in the way")
    a = start("unwritable", 1)
    say(("unwritable", a.wait(seconds(300.0)), repr(a), a.value()))

    # An acquisition whose calibration sees no light (the bench's camera dark): the acquisition
    # stores no frame, and its future ends aborted with the calibration's error, not ready with
    # an empty file to reconstruct.
    bright = ts.bench_count_scale(0.0)
    a = start("uncalibrated", 1, calibrate=True)
    say(("uncalibrated", a.wait(seconds(300.0)), repr(a), repr(a.value())))

    # An acquisition whose calibration succeeds, then whose camera goes dark as its procedure
    # starts: its one location fails, the procedure stops early with its file, and the future
    # ends aborted with the reason, not ready with a file of no frame to reconstruct.
    ts.bench_count_scale(bright)
    ts.bench_count_scale_at("Acquisition", "Starting acquisition with settings", 0.0)
    a = start("dark", 1, calibrate=True)
    say(("dark", a.wait(seconds(300.0)), repr(a), repr(a.value()), os.path.exists(os.path.join(OUT, "dark.xvol"))))

    # What the cancelled futures left: the cancelled extraction still aborted, no extraction of
    # the archive whose reconstruction was cancelled.
    say(("after", repr(c), os.path.exists(os.path.join(OUT, "reconstruction_extracted_data"))))
    system.stop()

    # The holograms of the three time points at one place (kept beside the archive for the
    # reconstruction that was cancelled), as pixel digests per frame.
    import glob, hashlib
    import tifffile
    kept = os.path.join(OUT, "reconstruction_vol_files", "wellA1_loc01.vol.workdir", "holograms")
    shots = []
    for frame in sorted(os.listdir(kept)):
        pages = [tifffile.imread(path, key=None) for path in sorted(glob.glob(os.path.join(kept, frame, "*.tiff")))]
        shots.append([hashlib.sha256(page.tobytes()).hexdigest() for stack in pages for page in stack])
    say(("shots", shots))
    """)


@pytest.fixture(scope="module")
def chain(tmp_path_factory):
    return bench.run(PROGRAM, tmp_path_factory.mktemp("chain"), every=True)


def test_a_cancelled_extraction_is_aborted_and_stays_so(chain):
    answers, log = chain
    # The extraction of one frame takes a millisecond or two: a host busy elsewhere may let it end
    # before the cancel comes. Of the two, the one that claimed the future logged its line.
    cancelled = "Cancelling auto extract" in log
    assert cancelled != ("Auto extract finished" in log.partition("Reconstruction stopped")[2].partition(
        "Starting acquisition with settings")[0])
    state = "aborted" if cancelled else "ready"
    [(out,)] = answers["out"]
    assert answers["extraction"] == [
        ("<RI Fluo Discrete Acquisition: in progress...>",),
        (True, "<RI Fluo Discrete Acquisition: ready>", False),
        (True, "<Offline reconstruction: ready>", True),
        (f"<Auto Extract: {state}>",
         "The extraction was cancelled" if cancelled else os.path.join(out, "extraction.xvol")),
    ]
    assert answers["after"][0][0] == f"<Auto Extract: {state}>"
    if cancelled:
        # The extraction's end, whenever it comes, finds nothing to complete.
        assert "Auto extract finished" not in log.partition("Cancelling auto extract")[2]


def test_a_reconstruction_cancelled_while_it_runs_ends_aborted_with_its_text_and_extracts_nothing(chain):
    answers, log = chain
    assert answers["reconstruction"] == [
        (True, "<RI Fluo Discrete Acquisition: ready>"),
        (True, "<Offline reconstruction: aborted>", "The offline reconstruction was cancelled"),
    ]
    cancelled = log.partition("Cancelling offline reconstruction")
    assert cancelled[1]
    # No extraction was started after the cancel.
    assert answers["after"][0][1] is False
    assert "Auto extract finished" not in cancelled[2]


def test_an_aborted_acquisition_aborts_its_future_and_hands_out_nothing_else(chain):
    answers, log = chain
    assert answers["aborted"] == [(True,), (True, "<RI Fluo Discrete Acquisition: aborted>",
                                            "The acquisition was aborted")]
    assert "Acquisition aborted, stopping" in log


def test_an_acquisition_whose_writes_fail_aborts_its_future_with_the_failure(chain):
    answers, log = chain
    [(ended, state, value)] = answers["unwritable"]
    assert (ended, state) == (True, "<RI Fluo Discrete Acquisition: aborted>")
    assert isinstance(value, str) and value, value
    assert value in log.partition("Acquisition ended by a storage failure: ")[2]
    # Neither reconstructed nor extracted.
    assert "Reconstruction stopped" not in log.partition("Acquisition ended by a storage failure")[2]


def test_an_acquisition_whose_calibration_fails_aborts_its_future_with_the_calibration_error(chain):
    answers, log = chain
    [(ended, state, value)] = answers["uncalibrated"]
    assert (ended, state) == (True, "<RI Fluo Discrete Acquisition: aborted>"), value
    value = eval(value)  # noqa: S307 (the text's representation)
    failed = log.partition("Error during calibration: ")[2].partition("\n")[0].strip()
    assert failed, "the calibration did not fail"
    assert value.startswith("The acquisition stored no frame: ") and failed in value, (value, failed)
    # Nothing was reconstructed or extracted of it.
    after = log.partition("Error during calibration: ")[2].partition("Starting acquisition with settings")[0]
    assert "Acquisition finished; reconstruction started" not in after
    assert "The extraction cannot start" not in after


def test_an_acquisition_whose_every_location_fails_aborts_its_future_though_its_file_exists(chain):
    answers, log = chain
    [(ended, state, value, stored)] = answers["dark"]
    assert (ended, state) == (True, "<RI Fluo Discrete Acquisition: aborted>"), value
    value = eval(value)  # noqa: S307 (the text's representation)
    assert value.startswith("The acquisition stopped early, every location having failed"), value
    # The run went on to its usual end (its file is there), and the future said why once the
    # machine had left the reconstruction.
    assert stored
    run = log.rpartition("Starting acquisition with settings")[2]
    assert "Acquisition finished; reconstruction started" not in run
    assert value in run


def test_each_time_point_at_one_place_is_an_exposure_of_its_own(chain):
    # The bench gives every shot noise of its own: a frame stored again in place of a new one
    # would repeat its images.
    answers, _ = chain
    [(frames,)] = answers["shots"]
    # The reconstruction cancelled under way may have made one volume, whose holograms then left
    # the working folder: two or three time points remain, each of its own.
    assert len(frames) >= 2, frames
    digests = [digest for frame in frames for digest in frame]
    assert all(frames), frames
    assert len(set(digests)) == len(digests), frames
