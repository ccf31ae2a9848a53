/*
 * Tests a list whose elements share one property type while it is still a group underneath.
 * Elements are cloned on the way in, whether they come from a vector, push_back or setValue, so
 * callers may go on changing their own objects. Most checks read the contents back through
 * values(), which joins the numbers into one string. The later tests cover input of the wrong
 * type, which is reported as a ValidationError.
 */
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <properties/composite_types/Dim2DProperty.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using IntList = ListProperty<NumericProperty<int>>;
using DimList = ListProperty<Dim2DProperty>;

std::vector<NumericProperty<int>> threeInts()
{
    return {NumericProperty<int>(1, "v", ""), NumericProperty<int>(2, "v", ""), NumericProperty<int>(3, "v", "")};
}

// Joins the values without a separator, so the results are unambiguous only while the values are
// single digits. It walks the const iterators, which tests them as well.
std::string values(const IntList& list)
{
    std::string text;
    for (auto it = list.begin(); it != list.end(); ++it)
        text += std::to_string(it->value());
    return text;
}

TEST(ListPropertyTest, HoldsClonesOfWhatItIsGiven)
{
    auto items = threeInts();
    IntList list(items, "values", "");
    items[0].setValue(9);
    EXPECT_EQ(values(list), "123");
    EXPECT_EQ(list.type(), "group");
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].value(), 3);
    // Three elements make 2 the last valid index. Indexing is checked and throws, unlike
    // operator[] of a std::vector.
    EXPECT_THROW(list[3], std::out_of_range);
    try {
        list[3];
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }

    NumericProperty<int> extra(4, "v", "");
    list.push_back(extra);
    extra.setValue(5);
    EXPECT_EQ(values(list), "1234");

    IntList copy(list);
    copy[0].setValue(7);
    EXPECT_EQ(list[0].value(), 1);
    EXPECT_NE(dynamic_cast<IntList*>(list.clone().get()), nullptr);
}

// A list grown one element at a time (an acquisition's frames, as they are written or replayed
// from a journal) is never copied whole: its storage grows geometrically, so n appends move the
// elements a few times in all, not once per append.
TEST(ListPropertyTest, PushBackGrowsTheListInPlace)
{
    IntList list({}, "values", "");
    // Tracks the address of the element storage: a changed address means that the elements were
    // moved to a larger block.
    const void* storage = list.value().data();
    int moves = 0;
    for (int i = 0; i < 4096; ++i) {
        list.push_back(NumericProperty<int>(i, "v", ""));
        if (list.value().data() != storage) {
            ++moves;
            storage = list.value().data();
        }
    }
    EXPECT_EQ(list.size(), 4096u);
    EXPECT_EQ(list[0].value(), 0);
    EXPECT_EQ(list[4095].value(), 4095);
    // Doubling from one element reaches 4096 in 13 allocations, and growing by half needs a little
    // over 20, so 32 leaves room for either. Growing by one element per append could need
    // thousands.
    EXPECT_LE(moves, 32);
}

TEST(ListPropertyTest, EraseAndPopAtTheEdges)
{
    IntList list({NumericProperty<int>(1, "v", "")}, "values", "");
    const auto next = list.erase(list.begin());
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(next == list.end());

    // Popping from an empty list does nothing, at either end.
    list.pop_back();
    list.pop_front();
    EXPECT_TRUE(list.empty());

    // Assignment replaces the elements but keeps the list's own name, so it stays values and does
    // not become other.
    list = IntList(threeInts(), "other", "");
    EXPECT_EQ(list.name(), "values");
    // Erasing at end() is accepted and removes nothing, unlike erase on a std::vector, where it is
    // undefined.
    EXPECT_TRUE(list.erase(list.end()) == list.end());
    EXPECT_EQ(list.size(), 3u);
    // Removes the middle of 1, 2, 3. The returned iterator stands on the element that followed,
    // which is 3.
    auto at = list.erase(++list.begin());
    EXPECT_EQ(values(list), "13");
    EXPECT_EQ(at->value(), 3);

    const IntList other(threeInts(), "other", "");
    try {
        // An iterator into another list is refused before anything is removed, even though both
        // lists had the same contents at first.
        list.erase(other.begin());
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Unrelated iterator");
    }
    EXPECT_EQ(values(list), "13");

    list.pop_front();
    EXPECT_EQ(values(list), "3");
    list.push_back(NumericProperty<int>(4, "v", ""));
    list.pop_back();
    EXPECT_EQ(values(list), "3");
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(ListPropertyTest, SetValueAcceptsOnlyElementsOfTheListType)
{
    IntList list(threeInts(), "values", "");
    // The first element fits and the second does not, so a list that replaced its elements while
    // still checking them would be left half changed. The old 123 must remain.
    const GroupProperty::Children mixed = {std::make_shared<NumericProperty<int>>(5, "v", ""),
                                           std::make_shared<SimpleProperty<std::string>>("x", "v", "")};
    try {
        list = mixed;
        ADD_FAILURE() << "no exception";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(),
                     "You can't set value to a FluoParametersList of values that aren't exclusively FluoParameters");
    }
    EXPECT_EQ(values(list), "123");

    const auto given = std::make_shared<NumericProperty<int>>(8, "v", "");
    // The list clones what it is given here, so changing given to 9 leaves 8 in the list. A plain
    // group's setValue would keep the pointer and read 9.
    list.setValue({given});
    given->setValue(9);
    EXPECT_EQ(values(list), "8");
}

TEST(ListPropertyTest, RebuildsRecordsAndPropertiesFromAPlainGroup)
{
    const DimList dims({Dim2DProperty(1, 2, "well", ""), Dim2DProperty(3, 4, "well", "")}, "wells", "Wells");
    const GroupProperty plain(dims);
    // Starts from a bare group, so the constructor has to produce typed elements before operator[]
    // can offer y().
    const DimList rebuilt(plain);
    EXPECT_TRUE(rebuilt == dims);
    EXPECT_EQ(rebuilt[1].y().value(), 4);

    // A number cannot be turned into a Dim2DProperty. The error names the whole list, wells, and
    // not the element that failed.
    const GroupProperty notGroups({std::make_shared<NumericProperty<int>>(1, "well", "")}, "wells", "");
    try {
        DimList{notGroups};
        ADD_FAILURE() << "no exception";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "Couldn't convert wells");
    }

    // An element group whose child has the wrong type fails the same way.
    const auto badWell = std::make_shared<GroupProperty>(
        GroupProperty::Children{std::make_shared<SimpleProperty<std::string>>("1", "x", ""),
                                std::make_shared<NumericProperty<int>>(1, "y", "")},
        "well", "");
    EXPECT_THROW(DimList(GroupProperty({badWell}, "wells", "")), ValidationError);

    const IntList ints(GroupProperty({std::make_shared<NumericProperty<int>>(6, "v", "")}, "ints", ""));
    EXPECT_EQ(ints[0].value(), 6);
    // There is no numeric conversion: a double child is refused for an int list even though 6
    // would fit exactly.
    EXPECT_THROW(IntList(GroupProperty({std::make_shared<NumericProperty<double>>(6, "v", "")}, "ints", "")),
                 ValidationError);
}

} // namespace
} // namespace zv
