"""PropertiesPy: the base class Property, the most-derived class of what the library hands out,
and the rules every class follows (no keywords, no docstrings, operators that decline)."""
import inspect
import re

import pytest

import PropertiesPy
import _zv_testsupport as support
from PropertiesPy import (BooleanProperty, DateProperty, Distance, DistanceProperty, Duration, DurationProperty,
                          FloatProperty, GroupProperty, IntProperty, PathProperty, Property, RI, RIProperty,
                          SpectralDistanceProperty, StringProperty, Dim2DProperty, Dim3DProperty, Size2DProperty,
                          Size3DProperty, meters, seconds)

INT_JSON = support.property_json("int", 3, "x", "X")

# One JSON text of every kind the library reads, and the class its objects have in Python.
KINDS = [
    ("bool", True, BooleanProperty),
    ("string", "text", StringProperty),
    ("int", 3, IntProperty),
    ("float", 0.5, FloatProperty),
    ("distance", 1e-6, DistanceProperty),
    ("spectral_distance", 2.0, SpectralDistanceProperty),
    ("duration", 1.5, DurationProperty),
    ("ri", 1.33, RIProperty),
    ("date", "2024-01-02T03:04:05Z", DateProperty),
]


def test_a_property_read_from_json_is_a_property_whose_clone_is_an_int_property():
    property = Property(INT_JSON)
    assert type(property) is Property
    assert not isinstance(property, IntProperty)
    copy = property.clone()
    assert type(copy) is IntProperty
    assert copy is not property
    copy.value = 4
    assert str(property) == "x=3"
    assert str(copy) == "x=4"
    assert property.name == "x" and property.display_name == "X"
    # Handed back by the library, the same object shows its own class.
    child = GroupProperty([property], "g", "G")[0]
    assert type(child) is IntProperty
    child.value = 9
    assert str(property) == "x=9"


@pytest.mark.parametrize("kind, value, cls", KINDS, ids=[kind for kind, _, _ in KINDS])
def test_every_kind_read_from_json_clones_to_its_own_class(kind, value, cls):
    property = Property(support.property_json(kind, value, "p", "P"))
    assert type(property) is Property
    assert type(property.clone()) is cls


def test_the_children_of_a_group_read_from_json_have_their_own_classes():
    texts = [support.property_json(kind, value, f"p{i}", "P") for i, (kind, value, _) in enumerate(KINDS)]
    inner = support.group_json([INT_JSON], "inner", "Inner")
    group = GroupProperty(support.group_json(texts + [inner], "g", "G"))
    assert [type(child) for child in group] == [cls for _, _, cls in KINDS] + [GroupProperty]
    assert type(group.clone()) is GroupProperty


def test_a_class_that_no_module_registers_is_presented_as_property_not_as_its_registered_base():
    unlisted = support.unlisted_group()
    assert type(unlisted) is Property
    assert str(unlisted) == "unlisted=[a=1]"
    holder = GroupProperty([unlisted], "holder", "Holder")
    assert type(holder[0]) is Property
    assert type(holder.value[0]) is Property
    # The library's clone of that class is a plain group.
    assert type(unlisted.clone()) is GroupProperty


def test_a_clone_is_never_the_object_and_is_independent_of_it():
    group = GroupProperty([IntProperty(1, "a", "A")], "g", "G")
    copy = group.clone()
    assert copy is not group
    assert copy == group
    copy.a.value = 2
    assert group.a.value == 1
    assert copy != group


def test_repr_and_str_are_the_library_text():
    property = IntProperty(3, "x", "X")
    assert repr(property) == "<Property x=3>"
    assert str(property) == "x=3"
    assert repr(Property(INT_JSON)) == "<Property x=3>"
    group = GroupProperty([property, BooleanProperty(False, "b", "B")], "g", "G")
    assert repr(group) == "<Property g=[x=3,b=false]>"
    assert "__repr__" not in IntProperty.__dict__ and "__str__" not in GroupProperty.__dict__


def test_property_is_hashable_and_compares_by_identity():
    first = Property(INT_JSON)
    second = Property(INT_JSON)
    assert hash(first) == hash(first)
    assert first == first
    assert first != second
    assert {first: 1, second: 2}[first] == 1


@pytest.mark.parametrize("make", [
    lambda: IntProperty(3, "x", "X"),
    lambda: FloatProperty(1.0, "f", "F"),
    lambda: DistanceProperty(meters(1), "d", "D"),
    lambda: DurationProperty(seconds(1), "t", "T"),
    lambda: RIProperty(RI(1.33), "n", "N"),
    lambda: BooleanProperty(True, "b", "B"),
    lambda: StringProperty("s", "s", "S"),
    lambda: PathProperty("a/b", "p", "P"),
    lambda: GroupProperty([], "g", "G"),
    lambda: Dim2DProperty(1, 2, "d", "D"),
    lambda: Size3DProperty(meters(1), meters(2), meters(3), "s", "S"),
], ids=["int", "float", "distance", "duration", "ri", "bool", "string", "path", "group", "dim2d", "size3d"])
def test_the_property_classes_with_equality_are_not_hashable(make):
    with pytest.raises(TypeError):
        hash(make())


@pytest.mark.parametrize("text, message", [
    ("not JSON at all", "Invalid JSON"),
    ("", "Invalid JSON"),
    ('{"type": "int", "name": "x"', "Invalid JSON"),
    ('{"type": "nothing", "name": "x", "displayname": "X"}', "Property can't be deserialized: invalid data."),
    ('{"name": "x", "displayname": "X", "value": 1}', "Property can't be deserialized: invalid data."),
])
def test_text_that_is_no_property_raises_runtime_error_with_the_library_text(text, message):
    with pytest.raises(RuntimeError) as raised:
        Property(text)
    assert str(raised.value) == message


def test_json_text_may_come_as_bytes():
    assert str(Property(INT_JSON.encode())) == "x=3"
    assert str(Property(bytearray(INT_JSON.encode()))) == "x=3"


@pytest.mark.parametrize("call", [
    lambda: Property(text=INT_JSON),
    lambda: IntProperty(value=3, name="x", display_name="X"),
    lambda: IntProperty(3, "x", displayName="X"),
    lambda: StringProperty("s", "s", arg2="S"),
    lambda: GroupProperty([], "g", display_name="G"),
    lambda: Dim2DProperty(1, 2, "d", name="D"),
    lambda: RI(value=1.0),
    lambda: meters(x=1.0),
    lambda: IntProperty(3, "x", "X").clone(self=None),
    lambda: GroupProperty([IntProperty(1, "a", "A")], "g", "G").__getitem__(index=0),
], ids=["Property", "IntProperty", "one-keyword", "arg-name", "GroupProperty", "composite", "RI", "meters",
        "clone", "getitem"])
def test_any_keyword_argument_raises_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_an_int_property_is_not_equal_to_an_int_and_raises_nothing():
    property = IntProperty(3, "x", "X")
    assert (property == 3) is False
    assert (3 == property) is False
    assert (property != 3) is True
    assert property.__eq__(3) is NotImplemented


@pytest.mark.parametrize("operand, method, other", [
    (lambda: IntProperty(3, "x", "X"), "__eq__", "3"),
    (lambda: IntProperty(3, "x", "X"), "__ne__", 3),
    (lambda: IntProperty(3, "x", "X"), "__add__", 1.5),
    (lambda: IntProperty(3, "x", "X"), "__sub__", None),
    (lambda: FloatProperty(3, "x", "X"), "__add__", IntProperty(3, "x", "X")),
    (lambda: StringProperty("s", "s", "S"), "__eq__", "s"),
    (lambda: GroupProperty([], "g", "G"), "__eq__", []),
    (lambda: meters(1), "__add__", 1),
    (lambda: meters(1), "__iadd__", seconds(1)),
    (lambda: meters(1), "__sub__", DurationProperty(seconds(1), "t", "T")),
    (lambda: meters(1), "__isub__", 1.0),
    (lambda: meters(1), "__eq__", 1),
    (lambda: seconds(1), "__ne__", meters(1)),
])
def test_operators_decline_foreign_operands(operand, method, other):
    assert getattr(operand(), method)(other) is NotImplemented


CLASSES = ["Property", "BooleanProperty", "StringProperty", "PathProperty", "Distance", "Duration",
           "SpectralDistance", "RI", "IntProperty", "FloatProperty", "DistanceProperty", "DurationProperty",
           "RIProperty", "SpectralDistanceProperty", "GroupProperty", "Dim2DProperty", "Dim3DProperty",
           "Size2DProperty", "Size3DProperty", "DateProperty"]
FUNCTIONS = ["meters", "millimeters", "micrometers", "nanometers", "seconds", "milliseconds", "microseconds",
             "per_meter"]


def test_the_module_holds_its_classes_and_functions_in_order_and_nothing_else():
    names = [name for name in vars(PropertiesPy) if not name.startswith("__")]
    assert names == ["redirect_stdout", "redirect_stderr"] + CLASSES[:8] + FUNCTIONS + CLASSES[8:]
    assert [cls.__name__ for cls in vars(PropertiesPy).values() if inspect.isclass(cls)] == CLASSES
    for name in CLASSES[1:]:
        base = getattr(PropertiesPy, name).__bases__
        expected = (Property.__bases__ if name in ("Distance", "Duration", "SpectralDistance", "RI")
                    else (GroupProperty,) if name.endswith(("2DProperty", "3DProperty")) else (Property,))
        assert base == expected, name


def test_nothing_has_a_docstring_and_no_parameter_has_a_name():
    assert PropertiesPy.__doc__ is None
    classes = [getattr(PropertiesPy, name) for name in CLASSES]
    functions = [getattr(PropertiesPy, name) for name in FUNCTIONS]
    # The methods the module defines (the binding library wraps each in an instance method) and the
    # functions behind its attributes.
    members = [member for cls in classes for member in vars(cls).values()]
    routines = functions + [member for member in members if type(member).__name__ == "instancemethod"]
    routines += [access for member in members if isinstance(member, property) for access in (member.fget, member.fset)
                 if access is not None]
    assert vars(GroupProperty)["__getattr__"] in routines and vars(IntProperty)["value"].fset in routines
    for cls in classes:
        assert cls.__doc__ is None, cls
    signature = re.compile(r"^(\d+\. )?\w*\((.*)\) -> .+$")
    for routine in routines:
        for line in routine.__doc__.splitlines():
            if line in ("", "Overloaded function.") or line.endswith("(*args, **kwargs)"):
                continue
            parameters = signature.match(line)
            assert parameters, (routine, line)
            names = [part.split(":")[0].strip() for part in parameters.group(2).split(", ") if part]
            assert all(name == "self" or re.fullmatch(r"arg\d+", name) for name in names), line
