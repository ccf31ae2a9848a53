"""PropertiesPy: the quantities Distance, Duration and SpectralDistance, the refractive index RI and
the unit functions."""
import math

import pytest

from PropertiesPy import (Distance, DistanceProperty, Duration, DurationProperty, RI, SpectralDistance,
                          SpectralDistanceProperty, meters, micrometers, microseconds, millimeters, milliseconds,
                          nanometers, per_meter, seconds)


# The number is the quotient by the power of ten, bit for bit; for these arguments the product
# with the reciprocal differs in its last bit.
@pytest.mark.parametrize("function, argument, cls, number", [
    (meters, 3.0, Distance, 3.0),
    (millimeters, 1, Distance, 1 / 1000),
    (millimeters, 9, Distance, 9 / 1000),
    (micrometers, 2.5, Distance, 2.5 / 1000000),
    (nanometers, 100, Distance, 100 / 1000000000),
    (nanometers, 3, Distance, 3 / 1000000000),
    (seconds, 1.5, Duration, 1.5),
    (milliseconds, 123.456, Duration, 123.456 / 1000),
    (microseconds, 0.1, Duration, 0.1 / 1000000),
    (per_meter, 2.0, SpectralDistance, 2.0),
])
def test_unit_functions_divide_by_the_power_of_ten(function, argument, cls, number):
    quantity = function(argument)
    assert type(quantity) is cls
    assert quantity.value.hex() == float(number).hex()


def test_the_scaled_functions_do_not_multiply_by_the_reciprocal():
    assert micrometers(2.5).value != 2.5 * 1e-6
    assert millimeters(9).value != 9 * 0.001


@pytest.mark.parametrize("quantity, representation, text", [
    (millimeters(1), "<Distance value=0.001000m>", "0.001000m"),
    (micrometers(1), "<Distance value=0.000001m>", "0.000001m"),
    (nanometers(100), "<Distance value=0.000000m>", "0.000000m"),
    (seconds(1.5), "<Duration value=1.500000s>", "1.500000s"),
    (milliseconds(-2), "<Duration value=-0.002000s>", "-0.002000s"),
    (per_meter(2), "<SpectralDistance value=2.000000m^-1>", "2.000000m^-1"),
    (seconds(math.nan), "<Duration value=nans>", "nans"),
    (meters(math.inf), "<Distance value=infm>", "infm"),
])
def test_repr_and_str_show_six_decimals_and_the_unit(quantity, representation, text):
    assert repr(quantity) == representation
    assert str(quantity) == text


def test_the_text_rounds_while_the_value_keeps_the_full_number():
    quantity = nanometers(100)
    assert str(quantity) == "0.000000m"
    assert quantity.value == 100 / 1000000000 == 1e-7


@pytest.mark.parametrize("cls", [Distance, Duration, SpectralDistance])
def test_quantities_have_no_constructor_and_a_read_only_value(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls(1.0)
    quantity = {Distance: meters, Duration: seconds, SpectralDistance: per_meter}[cls](1)
    with pytest.raises(AttributeError):
        quantity.value = 2.0
    assert quantity.value == 1.0
    with pytest.raises(TypeError):
        hash(quantity)


@pytest.mark.parametrize("make", [meters, seconds, per_meter])
def test_arithmetic_makes_new_quantities(make):
    one, two = make(1), make(2)
    total = one + two
    difference = one - two
    assert (total.value, difference.value) == (3.0, -1.0)
    assert type(total) is type(one) and total is not one
    assert (one.value, two.value) == (1.0, 2.0)


@pytest.mark.parametrize("make", [meters, seconds, per_meter])
def test_in_place_arithmetic_changes_the_object_and_binds_a_copy(make):
    first = make(1)
    second = first
    first += make(2)
    assert first.value == 3.0
    assert second.value == 3.0
    assert first is not second
    third = second
    second -= make(0.5)
    assert (second.value, third.value) == (2.5, 2.5)
    assert second is not third


@pytest.mark.parametrize("make, make_property", [
    (meters, lambda value: DistanceProperty(value, "d", "D")),
    (seconds, lambda value: DurationProperty(value, "t", "T")),
    (per_meter, lambda value: SpectralDistanceProperty(value, "k", "K")),
])
def test_a_property_operand_counts_with_its_value_at_the_time_of_the_call(make, make_property):
    property = make_property(make(0.25))
    assert (make(1) - property).value == 0.75
    assert (make(1) + property).value == 1.25
    property.value = make(0.5)
    assert (make(1) - property).value == 0.5
    quantity = make(1)
    alias = quantity
    quantity += property
    assert (quantity.value, alias.value) == (1.5, 1.5)
    quantity -= property
    assert quantity.value == 1.0
    assert property.value.value == 0.5


@pytest.mark.parametrize("operation", [
    lambda: meters(1) + 1,
    lambda: meters(1) + 1.0,
    lambda: 1 + meters(1),
    lambda: meters(1) + seconds(1),
    lambda: seconds(1) - per_meter(1),
    lambda: meters(1) - DurationProperty(seconds(1), "t", "T"),
    lambda: DistanceProperty(meters(1), "d", "D") + seconds(1),
])
def test_arithmetic_with_another_type_raises_type_error(operation):
    with pytest.raises(TypeError):
        operation()


def test_in_place_arithmetic_with_another_type_leaves_the_quantity_unchanged():
    quantity = meters(1)
    alias = quantity
    with pytest.raises(TypeError):
        quantity += seconds(1)
    assert quantity is alias and quantity.value == 1.0


def test_equality_compares_the_numbers_and_declines_other_types():
    assert meters(1) == millimeters(1000)
    assert meters(1) != meters(2)
    assert not meters(1) != millimeters(1000)
    assert (meters(1) == 1) is False
    assert (meters(1) == seconds(1)) is False
    assert (meters(1) != seconds(1)) is True


def test_nan_durations_are_unequal_by_both_operators():
    first, second = seconds(math.nan), seconds(math.nan)
    assert (first == second) is False
    assert (first != second) is True
    assert (first == first) is False
    assert (first != first) is True


def test_an_ri_holds_a_writable_number():
    index = RI(1.33)
    assert index.value == 1.33
    assert repr(index) == "<RIType value=1.330000>"
    index.value = 1.5
    assert repr(index) == "<RIType value=1.500000>"
    assert str(index) == "1.500000"
    assert RI(2).value == 2.0
    with pytest.raises(TypeError):
        index.value = "1.6"
    assert index.value == 1.5


def test_two_equal_ris_are_not_equal_and_ris_are_hashable():
    first, second = RI(1.5), RI(1.5)
    assert (first == second) is False
    assert first != second
    assert first == first
    assert {first: 1, second: 2}[second] == 2
    assert "__eq__" not in vars(RI)


def test_ris_have_no_arithmetic():
    with pytest.raises(TypeError):
        RI(1.0) + RI(2.0)
    with pytest.raises(TypeError):
        RI(1.0) + 1.0

