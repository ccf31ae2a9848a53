"""PropertiesPy: groups of shared children, reached by index, by name and as a list, and the
composites with fixed children."""
import copy
import sys

import pytest

import _zv_testsupport as support
from PropertiesPy import (BooleanProperty, Dim2DProperty, Dim3DProperty, DistanceProperty, FloatProperty,
                          GroupProperty, IntProperty, Property, Size2DProperty, Size3DProperty, StringProperty,
                          meters)

FULL_INT_RANGE = (-2147483647, 2147483647)


@pytest.fixture
def children():
    return IntProperty(1, "a", "A"), StringProperty("text", "b", "B")


@pytest.fixture
def group(children):
    return GroupProperty(list(children), "g", "G")


def test_length_and_index_access(group):
    assert len(group) == 2
    assert type(group[0]) is IntProperty
    assert type(group[1]) is StringProperty
    for index in (2, -1, -3, 2147483647):
        with pytest.raises(IndexError) as raised:
            group[index]
        assert str(raised.value) == ""
    with pytest.raises(TypeError):
        group[0:1]


def test_a_child_is_reached_as_an_attribute_and_an_unknown_name_raises_index_error(group):
    assert group.a.value == 1
    assert group.b.value == "text"
    with pytest.raises(IndexError) as raised:
        group.missing
    assert str(raised.value) == "missing not found"
    # Python's attribute test and lookup with a default see the same error.
    with pytest.raises(IndexError):
        hasattr(group, "missing")
    with pytest.raises(IndexError):
        getattr(group, "missing", None)
    with pytest.raises(IndexError):
        copy.deepcopy(group)


def test_children_are_shared_both_ways(group, children):
    first, second = children
    first.value = 5
    assert group[0].value == 5 and group.a.value == 5 and group.value[0].value == 5
    group.a.value = 7
    assert first.value == 7
    group.value[1].value = "changed"
    assert second.value == "changed"
    assert str(group) == "g=[a=7,b=changed]"


def test_a_child_shared_by_two_groups_is_changed_in_both(children):
    first = GroupProperty([children[0]], "first", "First")
    second = GroupProperty([children[0], children[0]], "second", "Second")
    first.a.value = 3
    assert str(second) == "second=[a=3,a=3]"


@pytest.mark.parametrize("make_copy", [
    lambda group: GroupProperty(group),
    lambda group: GroupProperty(Property(support.group_json([support.property_json("int", 1, "a", "A"),
                                                             support.property_json("string", "text", "b", "B")],
                                                            "g", "G"))),
    lambda group: group.clone(),
], ids=["copy", "from-property", "clone"])
def test_a_copy_is_independent_of_its_origin(group, children, make_copy):
    made = make_copy(group)
    assert made == group
    children[0].value = 100
    assert made.a.value == 1
    made.b.value = "own"
    assert children[1].value == "text"


def test_a_group_from_json_and_from_other_properties():
    text = support.group_json([support.property_json("int", 1, "a", "A")], "g", "G")
    assert GroupProperty(text) == GroupProperty([IntProperty(1, "a", "A")], "g", "G")
    with pytest.raises(RuntimeError):
        GroupProperty(IntProperty(1, "a", "A"))
    with pytest.raises(RuntimeError):
        GroupProperty(support.property_json("int", 1, "a", "A"))
    with pytest.raises(RuntimeError) as raised:
        GroupProperty("word")
    assert str(raised.value) == "Invalid JSON"


def test_value_is_the_child_list_even_beside_a_child_named_value():
    child = IntProperty(1, "value", "Value")
    group = GroupProperty([child, IntProperty(2, "name", "Name")], "g", "G")
    assert isinstance(group.value, list)
    assert group.value[0].value == 1
    assert group.name == "g"
    assert group[1].value == 2


def test_writing_value_replaces_the_children(group):
    replacement = BooleanProperty(True, "c", "C")
    group.value = [replacement]
    assert len(group) == 1
    assert group.c is not None and str(group) == "g=[c=true]"
    replacement.value = False
    assert str(group) == "g=[c=false]"
    group.value = ()
    assert len(group) == 0


@pytest.mark.parametrize("elements", [[1], ["a"], [None], [IntProperty(1, "a", "A"), None]],
                         ids=["int", "text", "none", "property-then-none"])
def test_a_list_element_that_is_no_property_raises_type_error_and_changes_nothing(group, elements):
    with pytest.raises(TypeError):
        group.value = elements
    assert str(group) == "g=[a=1,b=text]"
    with pytest.raises(TypeError):
        GroupProperty(elements, "h", "H")


@pytest.mark.parametrize("elements", ["ab", b"ab", IntProperty(1, "a", "A")], ids=["str", "bytes", "property"])
def test_the_child_list_must_be_a_sequence_of_properties(group, elements):
    with pytest.raises(TypeError):
        group.value = elements


def test_a_new_attribute_raises_attribute_error_and_leaves_the_group_unchanged(group):
    with pytest.raises(AttributeError):
        group.c = IntProperty(3, "c", "C")
    with pytest.raises(AttributeError):
        group.a = IntProperty(3, "a", "A")
    with pytest.raises(AttributeError):
        group.name = "other"
    assert str(group) == "g=[a=1,b=text]"


def test_equality_needs_the_same_children_in_the_same_order():
    def make(*names):
        return GroupProperty([IntProperty(1, name, name.upper()) for name in names], "g", "G")

    assert make("a", "b") == make("a", "b")
    assert make("a", "b") != make("b", "a")
    assert make("a", "b") != make("a")
    assert make("a") != GroupProperty([IntProperty(2, "a", "A")], "g", "G")
    assert make("a") != GroupProperty([IntProperty(1, "a", "A")], "g", "Other")
    assert (make("a") == [IntProperty(1, "a", "A")]) is False


def test_for_visits_the_children_in_order(group):
    assert [child.name for child in group] == ["a", "b"]
    assert [type(child) for child in list(group)] == [IntProperty, StringProperty]
    assert [child.name for child in GroupProperty([], "e", "E")] == []


@pytest.mark.parametrize("make, children", [
    (lambda: Dim2DProperty(3, 4, "d", "D"), [("x", "X", 3), ("y", "Y", 4)]),
    (lambda: Dim3DProperty(3, 4, 5, "d", "D"), [("x", "X", 3), ("y", "Y", 4), ("z", "Z", 5)]),
], ids=["2D", "3D"])
def test_dim_composites_hold_int_children_over_the_full_range(make, children):
    composite = make()
    assert isinstance(composite, GroupProperty)
    assert [(child.name, child.display_name, child.value) for child in composite] == children
    for child in composite:
        assert type(child) is IntProperty
        assert (child.min, child.max) == FULL_INT_RANGE
    assert composite.x.value == 3 and composite.y.value == 4
    from_group = type(composite)(composite)
    assert type(from_group) is type(composite)
    assert from_group == composite
    assert [(child.value, child.min, child.max) for child in from_group] == \
        [(value, *FULL_INT_RANGE) for _, _, value in children]
    composite.x.value = 30
    assert from_group.x.value == 3
    assert type(composite.clone()) is type(composite)


@pytest.mark.parametrize("make, names", [
    (lambda: Size2DProperty(meters(1), meters(2), "s", "S"), ["width", "height"]),
    (lambda: Size3DProperty(meters(1), meters(2), meters(3), "s", "S"), ["width", "height", "depth"]),
], ids=["2D", "3D"])
def test_size_composites_hold_distance_children_over_the_full_range(make, names):
    composite = make()
    assert [child.name for child in composite] == names
    assert [child.display_name for child in composite] == [name.capitalize() for name in names]
    assert [child.value.value for child in composite] == [1.0, 2.0, 3.0][:len(names)]
    for child in composite:
        assert type(child) is DistanceProperty
        assert (child.min.value, child.max.value) == (-sys.float_info.max, sys.float_info.max)
    assert type(composite)(composite) == composite


def test_composites_from_plain_groups_copy_the_values_into_fresh_full_range_children():
    width = DistanceProperty(support.property_json("distance", 1.5, "width", "W", minimum=0, maximum=2))
    height = DistanceProperty(meters(2.5), "height", "H")
    source = GroupProperty([IntProperty(9, "other", "O"), height, width], "area", "Area")
    size = Size2DProperty(source)
    assert (size.name, size.display_name) == ("area", "Area")
    assert [(child.name, child.display_name, child.value.value) for child in size] == \
        [("width", "Width", 1.5), ("height", "Height", 2.5)]
    assert size.width.max.value == sys.float_info.max
    width.value = meters(0.5)
    assert size.width.value.value == 1.5

    limited = IntProperty(support.property_json("int", 3, "x", "X", minimum=0, maximum=10))
    dim = Dim2DProperty(GroupProperty([IntProperty(4, "y", "Y"), limited], "d", "D"))
    assert [(child.name, child.value, child.min, child.max) for child in dim] == \
        [("x", 3, *FULL_INT_RANGE), ("y", 4, *FULL_INT_RANGE)]


@pytest.mark.parametrize("make", [
    lambda: Size2DProperty(GroupProperty([DistanceProperty(meters(1), "width", "W")], "s", "S")),
    lambda: Size3DProperty(Size2DProperty(meters(1), meters(2), "s", "S")),
    lambda: Dim2DProperty(GroupProperty([IntProperty(1, "x", "X")], "d", "D")),
    lambda: Dim3DProperty(Dim2DProperty(1, 2, "d", "D")),
], ids=["size2d-height", "size3d-depth", "dim2d-y", "dim3d-z"])
def test_a_composite_from_a_group_lacking_a_child_raises_index_error(make):
    with pytest.raises(IndexError) as raised:
        make()
    assert str(raised.value).endswith(" not found")


@pytest.mark.parametrize("make", [
    lambda: Size2DProperty(GroupProperty([DistanceProperty(meters(1), "width", "W"), IntProperty(2, "height", "H")],
                                         "s", "S")),
    lambda: Dim2DProperty(GroupProperty([FloatProperty(1, "x", "X"), IntProperty(2, "y", "Y")], "d", "D")),
    lambda: Dim3DProperty(GroupProperty([IntProperty(1, "x", "X"), IntProperty(2, "y", "Y"),
                                         GroupProperty([], "z", "Z")], "d", "D")),
], ids=["size2d", "dim2d", "dim3d"])
def test_a_composite_from_a_group_with_a_child_of_another_type_raises_runtime_error(make):
    with pytest.raises(RuntimeError):
        make()


@pytest.mark.parametrize("arguments", [(1.5, 2, "d", "D"), (1, 2, "d"), (meters(1), meters(2), "d", "D")])
def test_dim_composites_take_ints(arguments):
    with pytest.raises(TypeError):
        Dim2DProperty(*arguments)


def test_a_group_cannot_be_given_itself_as_a_child(group):
    with pytest.raises(RuntimeError) as raised:
        group.value = [group]
    assert str(raised.value) == "A property group cannot contain itself"
    with pytest.raises(RuntimeError):
        group.value = [group[0], group]
    assert str(group) == "g=[a=1,b=text]"
    assert len(group) == 2
    assert group == group.clone()


def test_a_group_cannot_be_given_an_ancestor_as_a_child():
    leaf = GroupProperty([IntProperty(1, "a", "A")], "leaf", "Leaf")
    middle = GroupProperty([leaf], "middle", "Middle")
    top = GroupProperty([IntProperty(2, "b", "B"), middle], "top", "Top")
    for ancestor in (middle, top):
        with pytest.raises(RuntimeError) as raised:
            leaf.value = [IntProperty(3, "c", "C"), ancestor]
        assert str(raised.value) == "A property group cannot contain itself"
    with pytest.raises(RuntimeError):
        middle.value = [GroupProperty([top], "wrapper", "Wrapper")]
    assert str(top) == "top=[b=2,middle=[leaf=[a=1]]]"
    assert GroupProperty(top) == top


def test_a_group_may_hold_the_same_group_twice_and_groups_that_share_children():
    shared = GroupProperty([IntProperty(1, "a", "A")], "shared", "Shared")
    holder = GroupProperty([], "holder", "Holder")
    holder.value = [shared, shared, GroupProperty([shared], "other", "Other")]
    assert str(holder) == "holder=[shared=[a=1],shared=[a=1],other=[shared=[a=1]]]"
    shared.value = [IntProperty(2, "b", "B")]
    assert str(holder) == "holder=[shared=[b=2],shared=[b=2],other=[shared=[b=2]]]"


def test_composites_and_their_children_guard_against_cycles_as_well():
    composite = Dim2DProperty(1, 2, "d", "D")
    with pytest.raises(RuntimeError):
        composite.value = [composite]
    outer = GroupProperty([composite], "outer", "Outer")
    with pytest.raises(RuntimeError):
        composite.value = [outer]
    assert str(outer) == "outer=[d=[x=1,y=2]]"
