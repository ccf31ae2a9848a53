/*
 * Exercises the fixed-shape groups Dim2D, Dim3D, Size2D and Size3D through the same few
 * operations: construction from values, rebuilding from a plain GroupProperty, comparison,
 * assignment and cloning. Rebuilding takes the values and the group's names, but the children's
 * display names and limits come from the composite type or its arguments. Several tests change one
 * object and then read the other, since shared children would show up only that way.
 */
#include <properties/SimpleProperty.h>
#include <properties/composite_types/Dim2DProperty.h>
#include <properties/composite_types/Dim3DProperty.h>
#include <properties/composite_types/Size2DProperty.h>
#include <properties/composite_types/Size3DProperty.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(CompositeTypesTest, Dim2DChildrenCarryTheGivenLimits)
{
    Dim2DProperty dim(3, 4, "dims", "Dims", 0, 10);
    EXPECT_EQ(dim.str(), "dims=[x=3,y=4]");
    EXPECT_EQ(dim.x().displayName(), "X");
    EXPECT_EQ(dim.y().max(), 10);
    // Limits are inclusive: 10 is the maximum, so 11 is the first value refused. The next line
    // shows that the constructor refuses an out-of-range value as well.
    EXPECT_THROW(dim.x().setValue(11), ValidationError);
    EXPECT_THROW(Dim2DProperty(-1, 0, "dims", "", 0, 10), ValidationError);
    EXPECT_EQ(Dim2DProperty(1, 2, "d", "").x().min(), NumericProperty<int>::MINIMUM_POSSIBLE_VALUE);
}

TEST(CompositeTypesTest, Dim2DFromGroupTakesValuesAndNamesButItsOwnLimits)
{
    // The stored children deliberately disagree with the result: x has display name other and
    // limits -1 to 8, yet the rebuilt x must show X and 0 to 100.
    const GroupProperty stored({std::make_shared<NumericProperty<int>>(7, "x", "other", -1, 8),
                                std::make_shared<NumericProperty<int>>(8, "y", "")},
                               "dims", "Dims");
    const Dim2DProperty dim(stored, 0, 100);
    EXPECT_EQ(dim.name(), "dims");
    EXPECT_EQ(dim.displayName(), "Dims");
    EXPECT_EQ(*dim.x(), 7);
    EXPECT_EQ(dim.x().displayName(), "X");
    EXPECT_EQ(dim.x().min(), 0);
    EXPECT_EQ(dim.y().max(), 100);
    EXPECT_TRUE(dim == Dim2DProperty(7, 8, "dims", "Dims", 0, 100));

    try {
        // Both children are missing. The message names y because y is looked up before x, so
        // changing the lookup order changes this text.
        Dim2DProperty(GroupProperty({}, "empty", ""));
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "y not found");
    }
    const GroupProperty mistyped({std::make_shared<SimpleProperty<std::string>>("7", "x", ""),
                                  std::make_shared<NumericProperty<int>>(8, "y", "")},
                                 "dims", "");
    // Braces are needed: with parentheses the statement would declare a variable called mistyped
    // instead of constructing from it.
    EXPECT_THROW(Dim2DProperty{mistyped}, std::bad_cast);
}

TEST(CompositeTypesTest, Dim3DDerivesDisplayNamesAndGivesZYXArray)
{
    const Dim3DProperty dim(10, 20, 30, "volume", "");
    EXPECT_EQ(dim.str(), "volume=[x=10,y=20,z=30]");
    EXPECT_EQ(dim.z().displayName(), "Z");
    // The array runs opposite to the children: x=10, y=20, z=30 gives {30, 20, 10}.
    EXPECT_EQ(dim.asArray(), (std::array<int, 3>{30, 20, 10}));
    // The cast picks the constructor that takes a group. Without it the copy constructor would be
    // chosen and the rebuilding would go untested.
    const Dim3DProperty rebuilt(static_cast<const GroupProperty&>(dim));
    EXPECT_TRUE(rebuilt == dim);
}

TEST(CompositeTypesTest, SizeTypesRebuiltFromGroupGetTheFullRangeBack)
{
    // The stored limits of 0 to 1 m must not survive, so the rebuilt width reports the lowest
    // possible minimum again.
    const GroupProperty stored(
        {std::make_shared<NumericProperty<Distance>>(Distance(1e-3), "width", "W", Distance(0), Distance(1)),
         std::make_shared<NumericProperty<Distance>>(Distance(2e-3), "height", "H", Distance(0), Distance(1))},
        "size", "");
    const Size2DProperty size(stored);
    EXPECT_EQ(size.width().min(), NumericProperty<Distance>::MINIMUM_POSSIBLE_VALUE);
    EXPECT_EQ(size.height().value().count(), 2e-3);
    EXPECT_EQ(size.width().displayName(), "Width");

    const Size3DProperty box(Distance(1), Distance(2), Distance(3), "box", "");
    EXPECT_EQ(box.str(), "box=[width=1.000000m,height=2.000000m,depth=3.000000m]");
    EXPECT_TRUE(Size3DProperty(static_cast<const GroupProperty&>(box)) == box);
}

TEST(CompositeTypesTest, Size3DEqualityIgnoresChildLimits)
{
    const Size3DProperty a(Distance(1), Distance(2), Distance(3), "box", "");
    // Box is given outright because the empty display name of a is derived as Box. With any other
    // text the two would differ for a reason that has nothing to do with limits.
    const GroupProperty other(
        {std::make_shared<NumericProperty<Distance>>(Distance(1), "width", "", Distance(0), Distance(5)),
         std::make_shared<NumericProperty<Distance>>(Distance(2), "height", ""),
         std::make_shared<NumericProperty<Distance>>(Distance(3), "depth", "")},
        "box", "Box");
    const Size3DProperty b(other);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == Size3DProperty(Distance(1), Distance(2), Distance(4), "box", ""));
    // NaN differs from itself, and equality compares the raw counts without first checking for the
    // same object.
    const Size3DProperty withNaN(Distance(std::nan("")), Distance(2), Distance(3), "box", "");
    EXPECT_FALSE(withNaN == withNaN);
}

// Assignment must leave two independent records, like copy construction does.
TEST(CompositeTypesTest, CopyAssignmentNeverSharesChildren)
{
    {
        Size2DProperty a(Distance(1), Distance(2), "a", "A");
        Size2DProperty b(Distance(3), Distance(4), "b", "Bee");
        // Assignment to a composite keeps the target's name but takes the display name and values.
        // A plain GroupProperty takes the name as well.
        a = b;
        EXPECT_EQ(a.name(), "a");
        EXPECT_EQ(a.displayName(), "Bee");
        EXPECT_EQ(a.width().value().count(), 3.0);
        a.width().setValue(Distance(9));
        EXPECT_EQ(b.width().value().count(), 3.0);
        // Compares the child pointers themselves. Equal pointers would mean that a later change to
        // one record alters the other.
        EXPECT_NE(a.value()[0], b.value()[0]);

        Size2DProperty c(Distance(5), Distance(6), "c", "C");
        // c is read again below, so move assignment has to leave the source's children in place
        // and unshared.
        a = std::move(c);
        EXPECT_EQ(a.name(), "a");
        EXPECT_EQ(a.height().value().count(), 6.0);
        a.height().setValue(Distance(7));
        EXPECT_EQ(c.height().value().count(), 6.0);
    }
    {
        Dim2DProperty a(1, 2, "a", "");
        Dim2DProperty b(3, 4, "b", "");
        a = b;
        a.x().setValue(9);
        EXPECT_EQ(*b.x(), 3);
        EXPECT_NE(a.value()[0], b.value()[0]);
    }
    {
        Dim3DProperty a(1, 2, 3, "a", "");
        Dim3DProperty b(4, 5, 6, "b", "");
        a = b;
        a.z().setValue(9);
        EXPECT_EQ(*b.z(), 6);
        EXPECT_NE(a.value()[2], b.value()[2]);
    }
    {
        Size3DProperty a(Distance(1), Distance(2), Distance(3), "a", "");
        Size3DProperty b(Distance(4), Distance(5), Distance(6), "b", "");
        a = b;
        // Changes the last child, so that a copy which cloned just the leading children would be
        // caught.
        a.depth().setValue(Distance(9));
        EXPECT_EQ(b.depth().value().count(), 6.0);
        EXPECT_NE(a.value()[2], b.value()[2]);
    }
}

TEST(CompositeTypesTest, ClonesKeepTheirClass)
{
    const Dim2DProperty dim(1, 2, "d", "");
    // The cast gives null if clone() returned a plain group, which would lose the typed accessors.
    EXPECT_NE(dynamic_cast<Dim2DProperty*>(dim.clone().get()), nullptr);
    const Size2DProperty size(Distance(1), Distance(2), "s", "");
    EXPECT_NE(dynamic_cast<Size2DProperty*>(size.clone().get()), nullptr);
    const Size2DProperty moved(Size2DProperty(Distance(1), Distance(2), "s", ""));
    EXPECT_TRUE(moved == size);
}

} // namespace
} // namespace zv
