"""DefinitionsPy: stage positions, well addresses, locations, coordinate systems, plates and the
catalogue of the plate files that the build installs."""
import copy
import re

import pytest

from DefinitionsPy import (CayleyVector, CoordinateSystem, IncubatorType, Location, LocationList, Position,
                           WellAddress, WellPlate, WellplateCatalogue, WellplateType)
from PropertiesPy import GroupProperty, Size3DProperty, meters

UNSET = 2147483647
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def coordinates(position):
    return [child.value.value for child in position]


def test_a_position_holds_three_distances_and_copies_are_equal_but_distinct():
    position = Position(meters(1e-3), meters(2e-3), meters(3e-3))
    assert isinstance(position, Size3DProperty)
    assert position.name == "position"
    for duplicate in (copy.copy(position), copy.deepcopy(position), Position(position),
                      Position(GroupProperty(position))):
        assert type(duplicate) is Position
        assert duplicate is not position
        assert duplicate == position
    other = copy.deepcopy(position)
    other[0].value = meters(5e-3)
    assert other != position


def test_the_axis_methods_need_the_axis_type_of_another_module():
    position = Position(meters(0), meters(0), meters(0))
    with pytest.raises(TypeError):
        position.coord(0)
    with pytest.raises(TypeError):
        position.set_axis(0, meters(1))
    with pytest.raises(TypeError):
        position.increment_axis(0, meters(1))


def test_a_well_name_gives_its_row_and_column_and_back():
    well = WellAddress("B3")
    assert well.x.value == 1
    assert well.y.value == 2
    assert well.valid
    assert well.well_name == "B3"
    assert WellAddress(1, 2) == well
    assert WellAddress(1, 2).name == "well_address"
    assert WellAddress(1, 2, "mine").name == "mine"
    assert WellAddress(GroupProperty(well)) == well
    assert WellAddress(well) == well


def test_a_well_address_is_made_from_its_column_then_its_row_by_name_too():
    # Column C (x = 2), row 5 (y = 4): named as what they move, in either order of the keywords.
    for well in (WellAddress(2, 4), WellAddress(column=2, row=4), WellAddress(row=4, column=2),
                 WellAddress(row=4, column=2, name="mine")):
        assert (well.x.value, well.y.value) == (2, 4)
        assert well.well_name == "C5"


@pytest.mark.parametrize("text", ["b3", "3B", "", "B"])
def test_a_malformed_well_name_raises_the_library_text(text):
    with pytest.raises(RuntimeError, match="Cannot return a valid well address for " + text):
        WellAddress(text)


def test_an_unset_address_is_not_valid():
    for well in (WellAddress(UNSET, 2), WellAddress(1, UNSET)):
        assert not well.valid
        assert well.well_name == "Invalid"
    assert "existing location" in WellAddress.valid.__doc__
    assert WellAddress.__doc__.startswith("Gives access to the well information")


def test_a_location_with_only_a_well_has_the_defaults_and_its_own_offset():
    first = Location(well=WellAddress("A1"))
    assert first.name == "location"
    assert first.display_name == "Location"
    assert first.numberWithinWell.value == 0
    assert coordinates(first.position) == [0.0, 0.0, 0.0]
    second = Location(WellAddress("A1"))
    assert first == second
    first.position[0].value = meters(1e-3)
    assert coordinates(Location(WellAddress("A1")).position) == [0.0, 0.0, 0.0]
    assert first != second
    assert Location.__doc__ == "Creates a new Location."


def test_a_location_takes_every_keyword_and_copies():
    offset = Position(meters(1e-6), meters(2e-6), meters(0))
    location = Location(displayName="D", name="n", numberWithinWell=4, centerOffset=offset, well=WellAddress("C2"))
    assert (location.name, location.display_name, location.numberWithinWell.value) == ("n", "D", 4)
    assert location.position == offset
    assert type(location.well) is WellAddress
    assert location.well.well_name == "C2"
    assert Location(location) == location
    assert Location(GroupProperty(location)) == location


def test_a_location_list_holds_copies_of_its_locations():
    location = Location(WellAddress("A1"))
    listed = LocationList([location, Location(WellAddress("B2"))])
    assert len(listed.value) == 2
    assert listed[0] == location
    assert listed[0] is not location
    assert len(LocationList().value) == 0
    assert LocationList(GroupProperty(listed)) == listed
    assert LocationList.__doc__ == "List of locations."


def test_enumerations_of_the_plate_holder():
    assert (WellplateType.WP_14mm.value, WellplateType.WP_6mm.value) == (0, 1)
    assert (IncubatorType.NS.value, IncubatorType.NSW.value) == (0, 1)


def test_a_coordinate_system_takes_its_keywords_and_defaults():
    rotation = CayleyVector(tilt=0.1, roll=0.2, twist=0.3)
    assert [rotation.tilt.value, rotation.roll.value, rotation.twist.value] == [0.1, 0.2, 0.3]
    assert CayleyVector() == CayleyVector(0, 0, 0)
    defaults = CoordinateSystem(cayley_vector=CayleyVector())
    assert defaults == CoordinateSystem(CayleyVector(), Position(meters(0), meters(0), meters(0)),
                                        WellplateType.WP_14mm, IncubatorType.NS)
    chosen = CoordinateSystem(incubator_type=IncubatorType.NSW, wellplate_type=WellplateType.WP_6mm,
                              translation=Position(meters(1e-3), meters(0), meters(0)), cayley_vector=rotation)
    assert chosen != defaults
    assert type(CoordinateSystem()) is CoordinateSystem


@pytest.fixture(scope="module")
def catalogue():
    return WellplateCatalogue(coords=CoordinateSystem())


def test_the_catalogue_lists_its_plates_once_in_key_order(catalogue):
    keys = catalogue.keys()
    assert len(catalogue) == len(keys) >= 4
    assert all(UUID.match(key) for key in keys)
    assert keys == sorted(keys, key=lambda key: bytes.fromhex(key.replace("-", "")))
    plates = list(catalogue)
    assert len(plates) == len(keys)
    assert all(type(plate) is WellPlate and plate.is_valid for plate in plates)
    with pytest.raises(StopIteration):
        catalogue[len(keys)]
    with pytest.raises(TypeError):
        catalogue[-1]


def test_a_key_is_contained_and_names_the_plate_at_its_index(catalogue):
    for index, key in enumerate(catalogue.keys()):
        assert key in catalogue
        assert catalogue[key] == catalogue[index]
        assert catalogue[key] is not catalogue[key]


def test_unknown_and_malformed_keys(catalogue):
    unknown = "00000000-0000-0000-0000-000000000001"
    assert unknown not in catalogue
    with pytest.raises(IndexError, match=re.escape("invalid map<K, T> key")):
        catalogue[unknown]
    with pytest.raises(RuntimeError, match="invalid uuid string"):
        catalogue["not a uuid"]
    with pytest.raises(RuntimeError, match="invalid uuid string"):
        "not a uuid" in catalogue


def test_a_default_plate_is_empty_and_a_copy_is_equal(catalogue):
    assert not WellPlate().is_valid
    plate = catalogue[0]
    assert WellPlate(plate) == plate
