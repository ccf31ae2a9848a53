"""Acquisitions of locations in several wells from AcquisitionPy on the bench instrument (ZVK2, with
its hardware autofocus): one location in each of two dishes of the 4-dish holder, run with the
autofocus and the laser spot's reference taken where the sample is in focus, in a process of its
own; the archive read back holds one frame per location."""
from multilocation import handed_out, ready, run


def test_locations_in_several_dishes_of_the_holder_are_each_acquired_once_with_the_autofocus(tmp_path):
    answers, log = run("""
        spot = reference()
        first, second = D.WellAddress(0, 0), D.WellAddress(1, 0)
        places = [location(first, 1e-3, 1e-3, 1), location(second, -1e-3, 0.5e-3, 1)]
        focus = FocusMap()
        focus.set_focus(places[0], meters(FOCUS), spot)
        focus.set_focus(places[1], meters(FOCUS), spot)
        say("chain", chain(acquisition.start_ri_fluo_discrete(setup("holder", HOLDER, places, first, second),
                                                             focus))[0])
        say("frames", frames("holder"))
        say("stored", stored_locations("holder"))
        """, tmp_path)
    [ends] = answers["chain"]
    assert handed_out(ends) == ready(tmp_path / "holder.xvol"), (ends, log[-6000:])
    [counts] = answers["frames"]
    assert list(counts.values()) == [1, 1], counts
    [stored] = answers["stored"]
    assert sorted(stored) == [("A1", 1), ("B1", 1)], stored
    assert log.count("Perform hardware autofocus") >= 2, log[-6000:]
