"""PropertiesPy: the numeric properties: limits, validated writes, copies of values, arithmetic and
equality."""
import math
import sys

import pytest

import _zv_testsupport as support
from PropertiesPy import (Distance, DistanceProperty, Duration, DurationProperty, FloatProperty, IntProperty,
                          Property, RI, RIProperty, SpectralDistance, SpectralDistanceProperty, meters, per_meter,
                          seconds)

LOWEST = -sys.float_info.max
HIGHEST = sys.float_info.max


def number(value):
    """The plain number of a value of any of the six classes."""
    return value if isinstance(value, (int, float)) else value.value


def make_value(kind, amount):
    """A value of the given JSON kind."""
    return {"int": int, "float": float, "distance": meters, "duration": seconds, "spectral_distance": per_meter,
            "ri": RI}[kind](amount)


# Class, a value, the value's Python class, the JSON kind and the full range.
CLASSES = [
    (IntProperty, 5, int, "int", (-2147483647, 2147483647)),
    (FloatProperty, 0.5, float, "float", (-math.inf, math.inf)),
    (DistanceProperty, meters(1e-6), Distance, "distance", (LOWEST, HIGHEST)),
    (DurationProperty, seconds(2.5), Duration, "duration", (-math.inf, math.inf)),
    (RIProperty, RI(1.33), RI, "ri", (-math.inf, math.inf)),
    (SpectralDistanceProperty, per_meter(3.0), SpectralDistance, "spectral_distance", (LOWEST, HIGHEST)),
]
IDS = [kind for _, _, _, kind, _ in CLASSES]


@pytest.mark.parametrize("cls, value, value_class, kind, full_range", CLASSES, ids=IDS)
def test_a_property_made_from_a_value_spans_the_full_range_without_a_hint(cls, value, value_class, kind, full_range):
    property = cls(value, "x", "X")
    assert type(property.value) is value_class
    assert number(property.value) == number(value)
    assert type(property.min) is value_class and type(property.max) is value_class
    assert (number(property.min), number(property.max)) == full_range
    assert property.diplay_hint == ""
    assert not hasattr(property, "display_hint")
    assert (property.name, property.display_name) == ("x", "X")


@pytest.mark.parametrize("cls, value, value_class, kind, full_range", CLASSES, ids=IDS)
def test_the_four_constructors(cls, value, value_class, kind, full_range):
    text = support.property_json(kind, number(value), "x", "X", minimum=0, maximum=10, hint="h")
    from_json = cls(text)
    from_property = cls(Property(text))
    copy = cls(from_json)
    for made in (from_json, from_property, copy):
        assert type(made) is cls
        assert number(made.value) == number(value)
        assert (number(made.min), number(made.max), made.diplay_hint) == (0, 10, "h")
    copy.value = make_value(kind, 7)
    assert number(copy.value) == 7
    assert number(from_json.value) == number(value)
    other_kind = "float" if kind == "int" else "int"
    with pytest.raises(RuntimeError):
        cls(Property(support.property_json(other_kind, 1, "x", "X")))
    with pytest.raises(RuntimeError) as raised:
        cls("word")
    assert str(raised.value) == "Invalid JSON"


# A write above the maximum or below the minimum, with the library's text.
REFUSALS = [
    (IntProperty, "int", 11, "Value 11 exceeds maximum 10 for property x"),
    (IntProperty, "int", -1, "Value -1 is less than minimum 0 for property x"),
    (FloatProperty, "float", 10.5, "Value 10.500000 exceeds maximum 10.000000 for property x"),
    (FloatProperty, "float", -0.25, "Value -0.250000 is less than minimum 0.000000 for property x"),
    (DistanceProperty, "distance", 11, "Value 11.000000m exceeds maximum 10.000000m for property x"),
    (DurationProperty, "duration", 12, "Value 12s exceeds maximum 10s for property x"),
    (RIProperty, "ri", -2, "Value -2.000000 is less than minimum 0.000000 for property x"),
    (SpectralDistanceProperty, "spectral_distance", 10.5,
     "Value 10.500000m^-1 exceeds maximum 10.000000m^-1 for property x"),
]


@pytest.mark.parametrize("cls, kind, amount, message", REFUSALS, ids=[f"{r[1]}-{r[2]}" for r in REFUSALS])
def test_a_value_outside_the_limits_is_refused_and_the_old_value_stays(cls, kind, amount, message):
    property = cls(support.property_json(kind, 5, "x", "X", minimum=0, maximum=10))
    with pytest.raises(RuntimeError) as raised:
        property.value = make_value(kind, amount)
    assert str(raised.value) == message
    assert number(property.value) == 5
    property.value = make_value(kind, 10)
    assert number(property.value) == 10


def test_an_ri_above_the_maximum_is_refused():
    property = RIProperty(support.property_json("ri", 1.33, "n", "N", maximum=1.5))
    with pytest.raises(RuntimeError) as raised:
        property.value = RI(2.0)
    assert str(raised.value) == "Value 2.000000 exceeds maximum 1.500000 for property n"
    assert property.value.value == 1.33


def test_the_display_hint_shapes_the_library_text():
    distance = DistanceProperty(support.property_json("distance", 2.5e-6, "d", "D", hint="um"))
    assert distance.diplay_hint == "um"
    assert str(distance) == "d=2.500000um"
    duration = DurationProperty(support.property_json("duration", 1.5, "t", "T", hint="ms"))
    assert str(duration) == "t=1500ms"


@pytest.mark.parametrize("cls, kind", [(DistanceProperty, "distance"), (DurationProperty, "duration"),
                                       (SpectralDistanceProperty, "spectral_distance")])
def test_value_and_limits_are_copies_so_no_write_bypasses_the_limits(cls, kind):
    property = cls(support.property_json(kind, 5, "x", "X", minimum=0, maximum=10))
    value, maximum, minimum = property.value, property.max, property.min
    value += make_value(kind, 100)
    maximum -= make_value(kind, 100)
    minimum += make_value(kind, 100)
    assert (number(property.value), number(property.min), number(property.max)) == (5, 0, 10)
    assert property.value is not property.value
    property.value = make_value(kind, 10)
    assert number(property.value) == 10


def test_the_values_of_an_ri_property_are_copies():
    property = RIProperty(support.property_json("ri", 1.33, "n", "N", maximum=1.5))
    value = property.value
    value.value = 2.0
    property.max.value = 99.0
    assert property.value.value == 1.33
    assert property.max.value == 1.5


@pytest.mark.parametrize("left, right, result", [
    (IntProperty(2, "a", "A"), IntProperty(3, "b", "B"), 5),
    (IntProperty(2, "a", "A"), 1, 3),
    (IntProperty(2147483647, "a", "A"), 1, 2147483648),
    (IntProperty(2147483647, "a", "A"), IntProperty(2147483647, "b", "B"), 4294967294),
    (FloatProperty(1.5, "a", "A"), FloatProperty(0.25, "b", "B"), 1.75),
    (FloatProperty(1.5, "a", "A"), 1, 2.5),
    (DistanceProperty(meters(1), "a", "A"), meters(0.5), meters(1.5)),
    (DistanceProperty(meters(1), "a", "A"), DistanceProperty(meters(2), "b", "B"), meters(3)),
    (DurationProperty(seconds(1), "a", "A"), seconds(2), seconds(3)),
    (SpectralDistanceProperty(per_meter(1), "a", "A"), per_meter(2), per_meter(3)),
    (RIProperty(RI(1.33), "a", "A"), RIProperty(RI(0.02), "b", "B"), 1.33 + 0.02),
    (RIProperty(RI(1.33), "a", "A"), RI(0.02), 1.33 + 0.02),
], ids=["int", "int-number", "int-past-32-bits", "int-both-maximal", "float", "float-int", "distance",
        "distance-property", "duration", "spectral", "ri", "ri-value"])
def test_addition_works_on_the_values(left, right, result):
    total = left + right
    assert type(total) is type(result)
    assert number(total) == number(result)


@pytest.mark.parametrize("left, right, result", [
    (IntProperty(-2147483647, "a", "A"), IntProperty(2147483647, "b", "B"), -4294967294),
    (IntProperty(-2147483647, "a", "A"), 2, -2147483649),
    (FloatProperty(1.5, "a", "A"), 0.25, 1.25),
    (DistanceProperty(meters(1), "a", "A"), meters(0.25), meters(0.75)),
    (DurationProperty(seconds(1), "a", "A"), DurationProperty(seconds(3), "b", "B"), seconds(-2)),
    (RIProperty(RI(1.33), "a", "A"), RI(0.33), 1.33 - 0.33),
], ids=["int", "int-past-32-bits", "float", "distance", "duration", "ri"])
def test_subtraction_works_on_the_values(left, right, result):
    difference = left - right
    assert type(difference) is type(result)
    assert number(difference) == number(result)


def test_ri_properties_add_to_the_float_1_35():
    total = RIProperty(RI(1.33), "a", "A") + RIProperty(RI(0.02), "b", "B")
    assert type(total) is float
    assert total == 1.33 + 0.02
    assert abs(total - 1.35) < 1e-15


@pytest.mark.parametrize("operation", [
    lambda: 1 + IntProperty(2, "a", "A"),
    lambda: IntProperty(2, "a", "A") + 1.5,
    lambda: IntProperty(2, "a", "A") + 2 ** 31,
    lambda: IntProperty(2, "a", "A") + FloatProperty(1, "b", "B"),
    lambda: FloatProperty(2, "a", "A") + IntProperty(1, "b", "B"),
    lambda: 1.0 - FloatProperty(2, "a", "A"),
    lambda: DistanceProperty(meters(1), "a", "A") + 1,
    lambda: DistanceProperty(meters(1), "a", "A") - seconds(1),
    lambda: RIProperty(RI(1.33), "a", "A") + 0.02,
    lambda: SpectralDistanceProperty(per_meter(1), "a", "A") + DistanceProperty(meters(1), "b", "B"),
], ids=["int-on-the-left", "float-operand", "beyond-32-bits", "float-property", "int-property", "number-left",
        "distance-number", "distance-duration", "ri-float", "spectral-distance"])
def test_arithmetic_with_another_type_raises_type_error(operation):
    with pytest.raises(TypeError):
        operation()


@pytest.mark.parametrize("arguments", [(2 ** 31, "x", "X"), (-2 ** 31 - 1, "x", "X"), (1.5, "x", "X"),
                                       ("5", "x", "X"), (None, "x", "X")])
def test_an_int_property_takes_32_bit_integers_only(arguments):
    with pytest.raises(TypeError):
        IntProperty(*arguments)
    property = IntProperty(1, "x", "X")
    with pytest.raises(TypeError):
        property.value = arguments[0]
    assert property.value == 1


def test_the_lowest_int_fits_the_argument_but_lies_below_the_full_range():
    with pytest.raises(RuntimeError) as raised:
        IntProperty(1, "x", "X").value = -2 ** 31
    assert str(raised.value) == "Value -2147483648 is less than minimum -2147483647 for property x"


def test_equality_looks_at_names_and_value_but_not_at_limits_or_hint():
    limited = IntProperty(support.property_json("int", 5, "x", "X", minimum=0, maximum=10, hint="h"))
    assert limited == IntProperty(5, "x", "X")
    assert not limited != IntProperty(5, "x", "X")
    assert limited != IntProperty(5, "x", "Other")
    assert limited != IntProperty(5, "y", "X")
    assert limited != IntProperty(6, "x", "X")
    assert (IntProperty(5, "x", "X") == FloatProperty(5, "x", "X")) is False
    assert DistanceProperty(meters(1), "d", "D") == DistanceProperty(meters(1), "d", "D")
    assert DistanceProperty(meters(1), "d", "D") != DistanceProperty(meters(1), "d", "Other")
    assert RIProperty(RI(1.5), "n", "N") == RIProperty(RI(1.5), "n", "N")


def test_nan_values_are_unequal():
    first = FloatProperty(math.nan, "f", "F")
    assert first != FloatProperty(math.nan, "f", "F")
    assert not first == first
