"""AcquisitionPy.plan: what a set-up's run will do, read as plain data before any run and without a
running system: the places in visiting order with each tile's place, the grids, the archive, the
mode and the autofocus."""
import datetime

import pytest

import AcquisitionPy
import DefinitionsPy as D
from PropertiesPy import RI, DateProperty, Size2DProperty, meters, seconds


# A well coordinate never set.
UNSET = 2147483647


def tile(x, y):
    return Size2DProperty(meters(x), meters(y), "offset", "Offset")


# A 2 x 2 grid whose x and y steps differ, so that a swap or a mirror of the axes shows.
GRID = [(-60e-6, 40e-6), (60e-6, 40e-6), (-60e-6, -40e-6), (60e-6, -40e-6)]


def location(name, x, y, number):
    return D.Location(D.WellAddress(name), D.Position(meters(x), meters(y), meters(0.0)), number, "location",
                      "Location")


def area(name, first, last, tiles=()):
    grid = D.GridScan(gridscan_offsets=[tile(x, y) for x, y in tiles]) if tiles else D.GridScan()
    return D.ParametrizedArea(name, grid, 1, D.FluoParametersList(), D.WellAddress(first), D.WellAddress(last))


def set_up(locations, areas, period=60.0, number=3, autofocus=True, save="/tmp/run.xvol"):
    settings = D.AcquisitionSettings(
        measurement_period=seconds(period), measurement_number=number, last_known_cycle=-1,
        mounting_medium_name="Water", mounting_medium_ri=RI(1.333), force_calibration=False, save_path=save,
        locations=D.LocationList(locations), wellplate=D.WellPlate(), do_autofocus=autofocus,
        areas=D.ParametrizedAreaList(areas))
    created = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "Created")
    return D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=0.125, user_notes="",
                           creation_date=created, auto_extract_enabled=True)


def places(plan):
    return [(entry["well"], entry["number"], entry["at_stage"], entry["grid"],
             [(round(x * 1e6, 3), round(y * 1e6, 3)) for x, y in entry["tiles"]]) for entry in plan.locations]


def grids(plan):
    return [(entry["area"], [(round(x * 1e6, 3), round(y * 1e6, 3)) for x, y in entry["tiles"]], entry["wells"])
            for entry in plan.grids]


def test_a_2_x_2_grid_at_one_location_gives_each_tile_at_the_location_plus_its_offset():
    plan = AcquisitionPy.plan(set_up([location("B3", 100e-6, -200e-6, 0)], [area("Grid", "B3", "B3", GRID)]))
    assert places(plan) == [("B3", 0, False, 0, [(40.0, -160.0), (160.0, -160.0), (40.0, -240.0), (160.0, -240.0)])]
    assert grids(plan) == [("Grid", [(-60.0, 40.0), (60.0, 40.0), (-60.0, -40.0), (60.0, -40.0)], ["B3"])]
    assert (plan.archive, plan.mode, plan.autofocus, plan.pattern) == ("xvol", "time-lapse", "software", ["B3"])


def test_three_locations_in_two_wells_are_visited_in_the_settings_order_each_with_its_areas_tiles():
    locations = [location("A2", 0.0, 0.0, 0), location("A1", -300e-6, 0.0, 0), location("A1", 250e-6, 150e-6, 1)]
    plan = AcquisitionPy.plan(set_up(locations, [area("Grid", "A1", "A1", GRID), area("Single", "A2", "A2")]),
                              hardware_autofocus=True)
    assert places(plan) == [
        ("A2", 0, False, 1, [(0.0, 0.0)]),
        ("A1", 0, False, 0, [(-360.0, 40.0), (-240.0, 40.0), (-360.0, -40.0), (-240.0, -40.0)]),
        ("A1", 1, False, 0, [(190.0, 190.0), (310.0, 190.0), (190.0, 110.0), (310.0, 110.0)]),
    ]
    assert grids(plan) == [("Grid", [(-60.0, 40.0), (60.0, 40.0), (-60.0, -40.0), (60.0, -40.0)], ["A1"]),
                           ("Single", [], ["A2"])]
    assert (plan.archive, plan.mode, plan.autofocus) == ("xvol", "time-lapse", "hardware")
    assert plan.pattern == ["A1", "A2"]


@pytest.mark.parametrize("period,number,autofocus,hardware,expected", [
    (60.0, 3, True, False, ("time-lapse", "software")),
    (0.0, 5, True, True, ("continuous", "hardware")),
    (0.0, 1, False, True, ("time-lapse", "none")),
    (0.0, -1, False, False, ("continuous", "none")),
], ids=["time-lapse", "continuous", "one shot without period", "until stopped"])
def test_the_mode_and_the_autofocus_follow_the_period_the_count_and_the_instrument(period, number, autofocus,
                                                                                   hardware, expected):
    plan = AcquisitionPy.plan(set_up([location("A1", 0.0, 0.0, 0)], [area("Area", "A1", "B2")], period, number,
                                    autofocus), hardware_autofocus=hardware)
    assert (plan.mode, plan.autofocus) == expected


def test_a_request_without_locations_is_one_vol_where_the_stage_stands_with_its_areas_grid():
    unset = D.WellAddress(UNSET, UNSET)
    shot = D.ParametrizedAreaList([D.ParametrizedArea("Global", D.GridScan(), 1, D.FluoParametersList(), unset,
                                                      unset)])
    plan = AcquisitionPy.plan(set_up([], [area("Grid", "A1", "A1", GRID)], save="/tmp/shot.vol"))
    assert places(plan) == [("", 0, True, None, [(0.0, 0.0)])]
    assert plan.archive == "vol"
    settings = D.AcquisitionSettings(
        measurement_period=seconds(1.0), measurement_number=1, last_known_cycle=-1, mounting_medium_name="Water",
        mounting_medium_ri=RI(1.333), force_calibration=False, save_path="/tmp/shot.vol", locations=D.LocationList(),
        wellplate=D.WellPlate(), do_autofocus=False, areas=shot)
    created = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "Created")
    plan = AcquisitionPy.plan(D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=0.125,
                                              user_notes="", creation_date=created, auto_extract_enabled=True))
    # The global area holds the place where the stage stands; its unset corners give no pattern.
    assert places(plan) == [("", 0, True, 0, [(0.0, 0.0)])]
    assert grids(plan) == [("Global", [], [])]
    assert (plan.archive, plan.mode, plan.autofocus, plan.pattern) == ("vol", "time-lapse", "none", [])


def test_a_location_outside_every_area_is_shot_at_its_own_place_and_the_plan_hands_out_copies():
    plan = AcquisitionPy.plan(set_up([location("C4", 10e-6, 20e-6, 2)], [area("Area", "A1", "B2", GRID)]))
    assert places(plan) == [("C4", 2, False, None, [(10.0, 20.0)])]
    plan.locations[0]["tiles"].clear()
    plan.grids.clear()
    assert places(plan)[0][4] == [(10.0, 20.0)]
    assert len(plan.grids) == 1
