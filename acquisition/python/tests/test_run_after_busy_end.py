"""The acquisition started at once after one that ended while the microscope was busy, from
AcquisitionPy on the bench instrument (ZVK2, with its hardware autofocus), on a small file system of
its own: a time-lapse of three time points at the dish's centre ends at a moment of its third time
point (a full disk as the time point's autofocus begins, an abort during the autofocus's snapshots,
an abort as the stage moves to a grid's tile), and a run of one time point follows it at once. The
next run takes its first location, calibrates there and ends ready; the ended run's autofocus was
stopped with it, rather than left waiting for images its end had switched off."""
import textwrap

import pytest

from multilocation import run as run_program

PROGRAM = textwrap.dedent("""
    spot = reference()
    well = D.WellAddress(0, 0)
    place = location(well, 0.0, 0.0, 1)
    focus = FocusMap()
    focus.set_focus(place, meters(FOCUS), spot)
    filler = os.path.join(OUT, "filler")
    overlap = D.AppConfig(path).gridscan.overlap

    def timelapse(name, time_points, tiles):
        grid = acquisition.generate_gridscan(tiles, tiles, overlap) if tiles > 1 else D.GridScan()
        area = D.ParametrizedArea("Area", grid, 1, D.FluoParametersList(), well, well)
        # Time points 0.2 s apart: each starts as the one before is done.
        settings = D.AcquisitionSettings(
            measurement_period=seconds(0.2), measurement_number=time_points, last_known_cycle=-1,
            mounting_medium_name="No medium", mounting_medium_ri=RI(1.337), force_calibration=False,
            save_path=os.path.join(OUT, name + ".xvol"), locations=D.LocationList([place]), wellplate=DISH,
            do_autofocus=True, areas=D.ParametrizedAreaList([area]))
        created = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "Created")
        return D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=overlap, user_notes="",
                               creation_date=created, auto_extract_enabled=False)

    def shown(future):
        value = future.value()
        return value if value is None or isinstance(value, str) else repr(value)

    def moment(name, tiles, end):
        # The run ended at its moment, then the next one started at once; Python's own lines go to
        # the log and mark where each begins.
        end()
        print(f"Moment {name}: the run begins", flush=True)
        ended = acquisition.start_ri_fluo_discrete(timelapse(name, 3, tiles), focus)
        say((name, "ended"), ended.wait(seconds(120.0)), repr(ended), shown(ended))
        chained = ended.value()
        if chained is not None and not isinstance(chained, str):
            chained.wait(seconds(120.0))
        if os.path.exists(filler):
            os.remove(filler)
        print(f"Moment {name}: the next run begins", flush=True)
        following = acquisition.start_ri_fluo_discrete(timelapse(name + "_next", 1, 1), focus)
        say((name, "next"), following.wait(seconds(120.0)), repr(following), shown(following))
        # Its reconstruction too: the next moment's run starts from idle.
        reconstruction = following.value()
        if reconstruction is not None and not isinstance(reconstruction, str):
            reconstruction.wait(seconds(120.0))
        print(f"Moment {name}: the next run is over", flush=True)

    # Each third time point visits the location again: it is calibrated there first, then its
    # autofocus begins. The disk fills as that calibration is asked for: the calibration's record
    # fails to be written just as the autofocus has begun.
    moment("full disk", 1, lambda: ts.fill_disk_at("Acquisition", "Requesting calibration for location",
                                                  filler, nth=3))
    # An abort ends a run that reconstructs nothing once its procedure stops.
    ts.disable_live_reconstruction()
    moment("abort in the autofocus", 1, lambda: ts.abort_acquisition_at("Devices", "hardware AF snapshot", nth=3))
    # Two by two tiles: each time point moves to the four; the ninth move is the third time point's
    # first.
    moment("abort in a stage move", 2, lambda: ts.abort_acquisition_at("Acquisition", "Moving to gridscan position",
                                                                      nth=9))
    """)

# Each moment: (name, how the ended run's future ends, the start of its value).
MOMENTS = [
    ("full disk", "aborted", 'Could not write file "calibration_qualities.json"'),
    ("abort in the autofocus", "aborted", "The acquisition was aborted"),
    ("abort in a stage move", "aborted", "The acquisition was aborted"),
]


# What the way to the first location tells when it does not simply arrive there.
FIRST_LOCATION_TROUBLE = ["refused the move to the 1st location", "reached the 1st location: asked again",
                          "did not reach the 1st location", "on the way to the 1st location"]


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    return run_program(PROGRAM, tmp_path_factory.mktemp("busy"), small_disk=128 << 20)


def part(log, name, begins, ends):
    """The log from the line that marks begins to the one that marks ends of the moment name."""
    after = log.partition(f"Moment {name}: {begins}")[2]
    assert after, (name, begins)
    return after.partition(f"Moment {name}: {ends}")[0]


@pytest.mark.parametrize("name, state, value", MOMENTS, ids=[row[0] for row in MOMENTS])
def test_the_run_after_a_run_ended_while_the_microscope_was_busy_ends_ready(runs, name, state, value):
    answers, log = runs
    ended = answers[(name, "ended")]
    assert ended[0] and ended[1].endswith(f": {state}>"), ended
    assert ended[2].startswith(value), ended
    following = answers[(name, "next")]
    assert following[:2] == (True, "<RI Fluo Discrete Acquisition: ready>"), (following, log[-8000:])
    # It took its first location as asked, neither refused nor asked again by the bound of its
    # wait, and its procedure ran.
    next_run = part(log, name, "the next run begins", "the next run is over")
    assert "Starting acquisition with settings" in next_run, next_run[-4000:]
    for told in FIRST_LOCATION_TROUBLE:
        assert told not in next_run, next_run[-4000:]

def test_the_autofocus_under_way_is_stopped_with_the_run(runs):
    answers, log = runs
    # The third time point's autofocus was stopped as the run ended, before the next run began: it
    # did not wait for images until the camera's time limit. (On the full disk the failing write is
    # the calibration's record, handed to the store just before the autofocus is asked for: the run
    # ends as its autofocus begins or just before, as the store answers.)
    ended_run = part(log, "abort in the autofocus", "the run begins", "the next run begins")
    third = ended_run.split("Perform hardware autofocus")
    assert len(third) == 4, ended_run[-4000:]
    assert "hardware AF snapshot" in third[3], third[3][-4000:]
    # The microscope's thread tells the abort once it takes it, which on a busy machine can come
    # after the script has heard the run end: it comes before the next run is over, an abort and
    # not the camera's time limit.
    both = part(log, "abort in the autofocus", "the run begins", "the next run is over")
    after_third = both.split("Perform hardware autofocus", 3)[3]
    assert "Hardware autofocus aborted" in after_third, after_third[-4000:]
