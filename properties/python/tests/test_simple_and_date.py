"""PropertiesPy: the boolean, string, path and date properties."""
import datetime
import json
import pathlib

import pytest

import _zv_testsupport as support
from PropertiesPy import (BooleanProperty, DateProperty, GroupProperty, IntProperty, PathProperty, Property,
                          StringProperty)
from zv_pytest import run_fresh

STRING_JSON = support.property_json("string", "abc", "s", "S")
BOOL_JSON = support.property_json("bool", True, "b", "B")


@pytest.mark.parametrize("cls, kind, value, other", [
    (BooleanProperty, "bool", True, False),
    (StringProperty, "string", "abc", "déf"),
])
def test_the_four_constructors_and_the_value(cls, kind, value, other):
    made = cls(value, "p", "P")
    assert made.value == value
    copy = cls(made)
    text = support.property_json(kind, value, "p", "P")
    assert copy == made and cls(Property(text)) == made and cls(text) == made
    copy.value = other
    assert copy.value == other
    assert made.value == value
    assert copy != made


def test_a_string_property_from_bool_json_raises_and_makes_nothing():
    with pytest.raises(RuntimeError):
        StringProperty(BOOL_JSON)
    with pytest.raises(RuntimeError):
        StringProperty(Property(BOOL_JSON))
    with pytest.raises(RuntimeError):
        BooleanProperty(STRING_JSON)


def test_one_text_argument_is_always_json():
    with pytest.raises(RuntimeError) as raised:
        StringProperty("word")
    assert str(raised.value) == "Invalid JSON"


def test_a_string_property_from_string_json_equals_the_one_made_from_its_value():
    assert StringProperty(STRING_JSON) == StringProperty("abc", "s", "S")
    assert StringProperty(STRING_JSON) != StringProperty("abc", "s", "Other")
    assert StringProperty(STRING_JSON) != StringProperty("abd", "s", "S")


@pytest.mark.parametrize("value, held", [(1, True), (0, False), (2.5, True), (None, False), (True, True)])
def test_a_boolean_property_takes_anything_with_a_truth_value(value, held):
    assert BooleanProperty(value, "b", "B").value is held
    property = BooleanProperty(not held, "b", "B")
    property.value = value
    assert property.value is held


@pytest.mark.parametrize("value", ["yes", [], object()])
def test_a_boolean_property_refuses_what_is_no_number(value):
    with pytest.raises(TypeError):
        BooleanProperty(value, "b", "B")


def test_text_may_be_given_as_bytes_taken_byte_for_byte():
    property = StringProperty(b"caf\xc3\xa9", "s", "S")
    assert property.value == "café"
    property.value = bytearray(b"x")
    assert property.value == "x"


@pytest.mark.parametrize("path", ["", "relative/folder/file.txt", "../up", "/absolute/path", "données/é.tif"])
def test_a_path_property_keeps_any_text(path):
    property = PathProperty(path, "p", "P")
    assert property.value == path
    property.value = path + "x"
    assert property.value == path + "x"
    assert str(property) == f"p={path}x"


def test_path_properties_compare_and_copy():
    first = PathProperty("a/b", "p", "P")
    copy = PathProperty(first)
    assert copy == first
    copy.value = "c"
    assert first.value == "a/b"
    assert copy != first
    assert first != StringProperty("a/b", "p", "P")


@pytest.mark.parametrize("cls, argument", [
    (PathProperty, STRING_JSON),
    (PathProperty, Property(STRING_JSON)),
    (DateProperty, support.property_json("date", "2024-01-02T03:04:05Z", "d", "D")),
    (DateProperty, Property(support.property_json("date", "2024-01-02T03:04:05Z", "d", "D"))),
])
def test_path_and_date_properties_have_no_json_or_property_constructor(cls, argument):
    with pytest.raises(TypeError):
        cls(argument)


def test_a_path_property_takes_text_only():
    with pytest.raises(TypeError):
        PathProperty(pathlib.Path("a"), "p", "P")
    property = PathProperty("a", "p", "P")
    with pytest.raises(TypeError):
        property.value = pathlib.Path("b")
    assert property.value == "a"


def test_a_date_property_drops_the_microseconds():
    property = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9, 123456), "d", "D")
    assert property.value == datetime.datetime(2024, 5, 6, 7, 8, 9)
    assert property.value.microsecond == 0
    assert property.value.tzinfo is None
    property.value = datetime.datetime(2024, 5, 6, 7, 8, 10, 999999)
    assert property.value == datetime.datetime(2024, 5, 6, 7, 8, 10)


def test_date_properties_compare_and_copy():
    first = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "d", "D")
    copy = DateProperty(first)
    assert copy == first
    assert DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9, 5), "d", "D") == first
    copy.value = datetime.datetime(2025, 1, 1)
    assert first.value == datetime.datetime(2024, 5, 6, 7, 8, 9)
    assert copy != first
    assert type(first.clone()) is DateProperty


@pytest.mark.parametrize("stored, message", [
    ("not-a-date-time", "tm unable to handle not-a-date-time value"),
    ("-infinity", "tm unable to handle -infinity date value"),
    ("+infinity", "tm unable to handle +infinity date value"),
    ("no date at all", "tm unable to handle not-a-date-time value"),
])
def test_a_special_date_value_cannot_be_read(stored, message):
    group = GroupProperty(support.group_json([support.property_json("date", stored, "d", "D")], "g", "G"))
    child = group.d
    assert type(child) is DateProperty
    with pytest.raises(IndexError) as raised:
        child.value
    assert str(raised.value) == message
    # Still a property: it prints and can be given a readable value.
    assert str(child).startswith("d=")
    child.value = datetime.datetime(2024, 1, 1)
    assert child.value == datetime.datetime(2024, 1, 1)


@pytest.mark.parametrize("value", [datetime.datetime(1399, 12, 1), datetime.datetime(1, 1, 1),
                                   datetime.date(1000, 6, 1)])
def test_a_date_outside_the_library_s_calendar_is_refused_and_the_old_value_stays(value):
    with pytest.raises(ValueError) as raised:
        DateProperty(value, "d", "D")
    assert str(raised.value) == "A date must lie within the years 1400 to 9999 in UTC"
    property = DateProperty(datetime.datetime(2024, 1, 1), "d", "D")
    with pytest.raises(ValueError):
        property.value = value
    assert property.value == datetime.datetime(2024, 1, 1)


@pytest.mark.parametrize("value", ["2024-01-01", 1700000000, None])
def test_a_date_property_takes_dates_and_times_only(value):
    with pytest.raises(TypeError):
        DateProperty(value, "d", "D")
    property = DateProperty(datetime.datetime(2024, 1, 1), "d", "D")
    with pytest.raises(TypeError):
        property.value = value
    assert property.value == datetime.datetime(2024, 1, 1)


# Written and read in a fresh interpreter whose local zone is the test's; the library's text
# shows the instant stored (UTC).
ROUND_TRIP = """
import datetime, json, sys
from PropertiesPy import DateProperty
cases = {
    "winter": datetime.datetime(2024, 1, 15, 12, 34, 56),
    "summer": datetime.datetime(2024, 7, 15, 12, 34, 56, 999999),
    "date": datetime.date(2024, 3, 1),
    "time": datetime.time(12, 30, 15),
    "before-1970": datetime.datetime(1969, 12, 31, 23, 59, 59, 500000),
    "early": datetime.datetime(1400, 1, 2, 3, 4, 5),
    "late": datetime.datetime(9999, 12, 30, 1, 2, 3),
}
report = {}
for name, value in cases.items():
    made = DateProperty(value, "d", "D")
    written = DateProperty(datetime.datetime(2000, 1, 1), "d", "D")
    written.value = value
    assert written == made
    report[name] = [made.value.isoformat(), str(made)]
sys.__stdout__.write(json.dumps(report))
"""


@pytest.mark.parametrize("zone, utc_texts", [
    ("UTC", {
        "winter": "2024-01-15T12:34:56Z", "summer": "2024-07-15T12:34:56Z", "date": "2024-03-01T00:00:00Z",
        "time": "1970-01-01T12:30:15Z", "before-1970": "1969-12-31T23:59:59Z", "early": "1400-01-02T03:04:05Z",
        "late": "9999-12-30T01:02:03Z"}),
    ("Europe/Paris", {
        "winter": "2024-01-15T11:34:56Z", "summer": "2024-07-15T10:34:56Z", "date": "2024-02-29T23:00:00Z",
        "time": "1970-01-01T11:30:15Z", "before-1970": "1969-12-31T22:59:59Z", "late": "9999-12-30T00:02:03Z"}),
    ("America/New_York", {
        "winter": "2024-01-15T17:34:56Z", "summer": "2024-07-15T16:34:56Z", "date": "2024-03-01T05:00:00Z",
        "time": "1970-01-01T17:30:15Z", "before-1970": "1970-01-01T04:59:59Z", "late": "9999-12-30T06:02:03Z"}),
])
def test_a_date_reads_back_as_written_in_any_zone_and_is_stored_as_the_local_time_s_instant(zone, utc_texts):
    result = run_fresh(ROUND_TRIP, env={"TZ": zone})
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    expected = {
        "winter": "2024-01-15T12:34:56", "summer": "2024-07-15T12:34:56", "date": "2024-03-01T00:00:00",
        "time": "1970-01-01T12:30:15", "before-1970": "1969-12-31T23:59:59", "early": "1400-01-02T03:04:05",
        "late": "9999-12-30T01:02:03"}
    assert {name: read for name, (read, _) in report.items()} == expected
    # The local offsets of the year 1400 are the zone database's guesses: only UTC is given for it.
    assert {name: report[name][1] for name in utc_texts} == {name: "d=" + text for name, text in utc_texts.items()}


def test_the_last_local_second_of_9999_is_refused_where_it_is_already_10000_in_utc():
    code = """
import datetime, sys
from PropertiesPy import DateProperty
try:
    DateProperty(datetime.datetime(9999, 12, 31, 23, 59, 59), "d", "D")
except ValueError as error:
    sys.__stdout__.write(str(error))
"""
    west = run_fresh(code, env={"TZ": "America/New_York"})
    assert west.returncode == 0, west.stderr
    assert west.stdout == "A date must lie within the years 1400 to 9999 in UTC"
    east = run_fresh(code, env={"TZ": "Asia/Tokyo"})
    assert east.returncode == 0, east.stderr
    assert east.stdout == ""
