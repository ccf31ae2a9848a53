"""Acquisitions of several locations from AcquisitionPy on the bench instrument (ZVK2, with its
hardware autofocus): three locations in the 35 mm dish, run with the autofocus and the laser spot's
reference taken where the sample is in focus, in a process of its own; the archive read back holds
one frame per location. (One location in each of two dishes: test_locations_dishes.py.)"""
from multilocation import handed_out, ready, run


def test_several_locations_in_one_dish_are_each_acquired_once_with_the_autofocus(tmp_path):
    answers, log = run("""
        spot = reference()
        say("spot", spot)
        well = D.WellAddress(0, 0)
        places = [location(well, 0.0, 0.0, 1), location(well, 1.5e-3, -0.5e-3, 2), location(well, -0.8e-3, 2e-3, 3)]
        focus = FocusMap()
        focus.set_focus(places[0], meters(FOCUS), spot)
        say("chain", chain(acquisition.start_ri_fluo_discrete(setup("dish", DISH, places, well, well), focus))[0])
        say("frames", frames("dish"))
        say("stored", stored_locations("dish"))
        """, tmp_path)
    [spot] = answers["spot"]
    assert spot is not None and len(spot) == 2, spot
    [ends] = answers["chain"]
    assert handed_out(ends) == ready(tmp_path / "dish.xvol"), (ends, log[-6000:])
    # One file per location, one frame in each.
    [counts] = answers["frames"]
    assert list(counts.values()) == [1, 1, 1], counts
    [stored] = answers["stored"]
    assert sorted(number for _, number in stored) == [1, 2, 3], stored
    # The hardware autofocus ran at every location.
    assert log.count("Perform hardware autofocus") >= 3, log[-6000:]
