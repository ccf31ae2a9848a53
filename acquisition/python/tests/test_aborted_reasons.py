"""The futures of AcquisitionPy's acquisitions that end aborted on the bench instrument (ZVK2, with
its hardware autofocus), each holding the reason's text as its value: the refused starts and the
aborted run share one process, the failed extraction runs to its end in its own."""
import pytest

from multilocation import run


# The paths that end a future aborted, each with its reason as the value: (case, the process that
# runs it, the reason). The failed extraction's reason names its folder, known in the run only.
ABORTED = [
    ("several locations without autofocus", "refusals",
     "Autofocus is mandatory if you have multiple locations."),
    ("autofocus without a laser spot reference", "refusals", "No AF reference for any well"),
    ("no focus for the locations' well", "refusals", "Missing line: A\nMissing line: 1\n"),
    ("a location out of reach of the wells with focus", "refusals",
     "No focus for [#1 of well B1 at pos 0,0,0] um: its well is out of reach of the wells given a focus"),
    ("aborted while it runs", "refusals", "The acquisition was aborted"),
    ("the extraction failing", "extraction", "EXTRACTION"),
]


@pytest.fixture(scope="module")
def refusals(tmp_path_factory):
    folder = tmp_path_factory.mktemp("refusals")
    return run("""
        well = D.WellAddress(0, 0)
        places = [location(well, 0.0, 0.0, 1), location(well, 1e-3, 0.0, 2)]
        plain = FocusMap()
        plain.set_focus(places[0], meters(FOCUS))
        def refused(name, future):
            future.wait(seconds(60.0))
            say(name, repr(future), future.value())
        refused("several locations without autofocus",
                acquisition.start_ri_fluo_discrete(setup("manual", DISH, places, well, well, autofocus=False), plain))
        refused("autofocus without a laser spot reference",
                acquisition.start_ri_fluo_discrete(setup("unreferenced", DISH, places, well, well), plain))
        refused("no focus for the locations' well",
                acquisition.start_ri_fluo_discrete(setup("unfocused", DISH, places, well, well), FocusMap()))
        outside = [location(well, 0.0, 0.0, 1), location(D.WellAddress(1, 0), 0.0, 0.0, 1)]
        refused("a location out of reach of the wells with focus",
                acquisition.start_ri_fluo_discrete(setup("outside", HOLDER, outside, well, well), plain))
        # Nothing of the refused starts reached the disk.
        say("files", sorted(name for name in os.listdir(OUT) if name.endswith(".xvol")))
        starts = text().count("Starting acquisition with settings")
        future = acquisition.start_ri_fluo_discrete(setup("aborted", DISH, places[:1], well, well, autofocus=False),
                                                    plain)
        until(lambda: text().count("Starting acquisition with settings") > starts)
        ts.abort_acquisition()
        refused("aborted while it runs", future)
        """, folder)


@pytest.fixture(scope="module")
def extraction(tmp_path_factory):
    folder = tmp_path_factory.mktemp("extraction")
    return run("""
        well = D.WellAddress(0, 0)
        # A file stands where the extraction's folder goes: the extraction cannot make it.
        blocked = os.path.join(OUT, "blocked_extracted_data")
        with open(blocked, "w") as file:
            file.write("in the way")
        focus = FocusMap()
        focus.set_focus(location(well, 0.0, 0.0, 1), meters(FOCUS))
        ends, extract = chain(acquisition.start_ri_fluo_discrete(
            setup("blocked", DISH, [location(well, 0.0, 0.0, 1)], well, well, autofocus=False), focus))
        say("ends", ends)
        say("blocked", blocked)
        # The run's end is told after its error: the future stays as the error left it.
        say("told", until(lambda: "Ending extraction" in text()))
        say("the extraction failing", repr(extract), extract.value())
        """, folder)


@pytest.mark.parametrize("case, process, reason", ABORTED, ids=[row[0] for row in ABORTED])
def test_a_future_that_ends_aborted_holds_its_reason(case, process, reason, request):
    answers, log = request.getfixturevalue(process)
    if reason == "EXTRACTION":
        [blocked] = answers["blocked"]
        reason = "Failed to lock directory, some other application might be using it: " + blocked
    state, value = answers[case]
    assert state.endswith(": aborted>"), (state, value)
    assert value == reason


def test_the_refused_starts_leave_nothing_on_disk_and_log_their_reason(refusals):
    answers, log = refusals
    assert answers["files"] == ([],)
    assert "Couldn't start Acquisition: Autofocus is mandatory if you have multiple locations." in log
    assert "Acquisition refused: No AF reference for any well" in log
    assert "Acquisition aborted, stopping" in log


def test_a_failed_extraction_ends_its_future_aborted_for_good_after_the_reconstruction(extraction):
    answers, log = extraction
    [ends] = answers["ends"]
    assert ends[0][:2] == (True, "<RI Fluo Discrete Acquisition: ready>")
    assert ends[1][:2] == (True, "<Offline reconstruction: ready>")
    assert ends[2][:2] == (True, "<Auto Extract: aborted>")
    # The run's end, told after its error, completed nothing.
    assert answers["told"] == (True,)
    assert "Auto extract failed: Failed to lock directory" in log
    assert "Auto extract finished" not in log
