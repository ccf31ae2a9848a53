/*
 * Pins down the behaviour of a plain GroupProperty: lookup by name, text form, validation,
 * ownership of children and equality. Children are held by shared pointer, so the central question
 * is when two groups see the same child. Building from a vector or calling setValue keeps the
 * given pointers, while copying, cloning and assigning make new children.
 */
#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <properties/composite_types/Dim2DProperty.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

// The limits default to -100 to 100, so a test names them only when they matter to it.
std::shared_ptr<Property> intChild(const std::string& name, int value, int min = -100, int max = 100)
{
    return std::make_shared<NumericProperty<int>>(value, name, "", min, max);
}

TEST(GroupPropertyTest, LookupTakesTheFirstChildOfAName)
{
    // Duplicate names are accepted. With a=1 and a=3 both present, lookups stop at index 0, and
    // the later child can be reached only by position.
    const GroupProperty group({intChild("a", 1), intChild("b", 2), intChild("a", 3)}, "g", "");
    EXPECT_EQ(group.indexOf("a"), 0u);
    EXPECT_EQ(group.at("a")->str(), "a=1");
    EXPECT_TRUE(group.hasChild("b"));
    EXPECT_FALSE(group.hasChild("c"));
    try {
        group.at("c");
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "c not found");
    }
    EXPECT_THROW(group.indexOf("c"), std::out_of_range);
}

TEST(GroupPropertyTest, TextFormNestsGroups)
{
    const auto inner = std::make_shared<GroupProperty>(GroupProperty::Children{intChild("x", 1)}, "inner", "");
    const GroupProperty outer({inner, std::make_shared<SimpleProperty<bool>>(true, "on", "")}, "outer", "");
    EXPECT_EQ(outer.str(), "outer=[inner=[x=1],on=true]");
    EXPECT_EQ(GroupProperty({}, "empty", "").str(), "empty=[]");
    EXPECT_NO_THROW(GroupProperty({}, "empty", "").validate());
}

TEST(GroupPropertyTest, ValidationPassesWhenEveryChildIsValid)
{
    auto inner = std::make_shared<GroupProperty>(GroupProperty::Children{intChild("a", 1)}, "inner", "");
    EXPECT_NO_THROW(GroupProperty({inner, intChild("b", 2)}, "outer", "").validate());
}

TEST(GroupPropertyTest, GroupsBuiltFromOneVectorShareChildrenButCopiesDoNot)
{
    // Both groups receive the same pointer, so setting x to 7 through a is seen through b. The
    // copy and the clone were made before the change and still read 1.
    const GroupProperty::Children children = {intChild("x", 1)};
    GroupProperty a(children, "a", "");
    const GroupProperty b(children, "b", "");
    const GroupProperty copy(a);
    const auto cloned = a.clone();
    dynamic_cast<NumericProperty<int>&>(*a.at("x")).setValue(7);
    EXPECT_EQ(b.at("x")->str(), "x=7");
    EXPECT_EQ(copy.at("x")->str(), "x=1");
    EXPECT_EQ(dynamic_cast<const GroupProperty&>(*cloned).at("x")->str(), "x=1");

    // Hands the group its own child list. The call must neither empty the list midway nor clone
    // the child, so the pointer is still the one first given.
    a.setValue(a.value());
    EXPECT_EQ(a.value().size(), 1u);
    EXPECT_EQ(a.value()[0], children[0]);
}

TEST(GroupPropertyTest, CopyAssignmentClonesChildren)
{
    GroupProperty a({intChild("x", 1)}, "a", "");
    GroupProperty b({intChild("x", 2), intChild("y", 3)}, "b", "B");
    a = b;
    EXPECT_EQ(a.name(), "b");
    EXPECT_EQ(a.displayName(), "B");
    ASSERT_EQ(a.value().size(), 2u);
    EXPECT_NE(a.value()[0], b.value()[0]);
    // Changes the source after the assignment: a must still read 2.
    dynamic_cast<NumericProperty<int>&>(*b.at("x")).setValue(9);
    EXPECT_EQ(a.at("x")->str(), "x=2");
    EXPECT_TRUE(a != b);
}

TEST(GroupPropertyTest, EqualityIsByNamesAndChildrenInOrder)
{
    const GroupProperty a({intChild("x", 1), intChild("y", 2)}, "pos", "");
    // x has limits 0 to 5 here and -100 to 100 in a, which equality ignores.
    const GroupProperty same({intChild("x", 1, 0, 5), intChild("y", 2)}, "pos", "");
    const GroupProperty swapped({intChild("y", 2), intChild("x", 1)}, "pos", "");
    EXPECT_TRUE(a == same);
    EXPECT_TRUE(a != swapped);
    EXPECT_TRUE(a != GroupProperty({intChild("x", 1)}, "pos", ""));
    // Binding to a const reference keeps the temporary alive until the test ends. The cast on the
    // next line selects the comparison between base classes, where a group and a number differ
    // although both are called pos.
    const Property& leaf = NumericProperty<int>(1, "pos", "");
    EXPECT_TRUE(static_cast<const Property&>(a) != leaf);

    // A composite and a plain group with the same names and children are equal.
    const Dim2DProperty dim(1, 2, "pos", "Pos");
    const GroupProperty plain(
        {std::make_shared<NumericProperty<int>>(1, "x", "X"), std::make_shared<NumericProperty<int>>(2, "y", "Y")},
        "pos", "Pos");
    EXPECT_TRUE(static_cast<const Property&>(dim) == static_cast<const Property&>(plain));
}

} // namespace
} // namespace zv
