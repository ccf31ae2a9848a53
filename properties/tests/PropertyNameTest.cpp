/*
 * Covers the rules for property names and display names, and how ValidationError collects nested
 * errors. The name tests feed tables of cases through the static check and the constructor, which
 * must agree. The error tests build errors inside errors and follow how paths grow: an error made
 * with a name and a list puts that name in front of the path of each element it was given, and
 * goes no deeper.
 */
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

struct NameCase
{
    std::string name;
    bool valid;
};

TEST(PropertyNameTest, NameRuleAcceptsExactlyAsciiIdentifiersStartingWithALetter)
{
    // The refused names include near misses: a leading underscore or digit, letters outside ASCII,
    // and a trailing newline, which a loosely anchored pattern might let through.
    const std::vector<NameCase> cases = {
        {"a", true},
        {"Z", true},
        {"x1", true},
        {"a123", true},
        {"end_", true},
        {"a__b", true},
        {"max_frame_rate", true},
        {"zStep", true},
        {"", false},
        {"_a", false},
        {"2x", false},
        {"9", false},
        {"a-b", false},
        {"a b", false},
        {" a", false},
        {"a.b", false},
        {"\xc3\xa9t\xc3\xa9", false},
        {"a\xc3\xa9", false},
        {"a$", false},
        {"a\n", false},
    };
    for (const auto& c : cases) {
        // The quotes make an empty name or a stray space visible when a case fails.
        SCOPED_TRACE("name: '" + c.name + "'");
        EXPECT_EQ(Property::isValidName(c.name), c.valid);
        if (c.valid) {
            // The constructor must give the same answer as isValidName, so both are asked for
            // every case.
            EXPECT_NO_THROW(SimpleProperty<bool>(true, c.name, ""));
        } else {
            try {
                SimpleProperty<bool>(true, c.name, "");
                ADD_FAILURE() << "no exception";
            } catch (const ValidationError& e) {
                // The bad name is repeated as it stands, so for an empty name the message begins
                // with a space.
                EXPECT_EQ(std::string(e.what()), c.name + " is not a valid property name.");
                EXPECT_TRUE(e.errors().empty());
                EXPECT_TRUE(e.path().empty());
            }
        }
    }
}

TEST(PropertyNameTest, EmptyDisplayNameIsDerivedFromTheName)
{
    // Each underscore becomes a space and the letter after it is capitalised, so a__b gives two
    // spaces and end_ keeps one at the end. Inner capitals do not split words: zStep becomes
    // ZStep.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"max_frame_rate", "Max Frame Rate"},
        {"zStep", "ZStep"},
        {"step_2x", "Step 2x"},
        {"a__b", "A  B"},
        {"x", "X"},
        {"end_", "End "},
        {"already_Upper", "Already Upper"},
    };
    for (const auto& [name, displayName] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SimpleProperty<bool>(true, name, "").displayName(), displayName);
    }
}

TEST(PropertyNameTest, GivenDisplayNameIsKeptAndSetDisplayNameTakesAnyText)
{
    SimpleProperty<bool> property(true, "flag", "keep_this_one");
    EXPECT_EQ(property.displayName(), "keep_this_one");
    // An empty text is derived from the name only at construction. Set later, it is stored as
    // empty.
    property.setDisplayName("");
    EXPECT_EQ(property.displayName(), "");
    EXPECT_EQ(property.name(), "flag");
    EXPECT_EQ(property.type(), "bool");
}

TEST(PropertyNameTest, DisplayNameTakesPartInEquality)
{
    const NumericProperty<int> a(3, "count", "Count");
    const NumericProperty<int> b(3, "count", "Number");
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    // The empty display name is derived as Count, so it equals the one written out in a.
    EXPECT_TRUE(a == NumericProperty<int>(3, "count", ""));
}

TEST(ValidationErrorTest, CollectedErrorPrefixesEveryDirectElementPath)
{
    const ValidationError leaf("leaf failed");
    // The element had no path, so it becomes inner alone, with no dot.
    const ValidationError nested("inner", {ValidationError("deep")});
    ASSERT_EQ(nested.errors().size(), 1u);
    EXPECT_EQ(nested.errors()[0].path(), "inner");

    // Collects one error without a path and one whose path is already inner. The first becomes
    // outer and the second outer.inner, while their messages stay unchanged.
    const ValidationError collected("outer", {leaf, nested.errors()[0]});
    EXPECT_STREQ(collected.what(), "Validation Errors");
    EXPECT_EQ(collected.path(), "outer");
    ASSERT_EQ(collected.errors().size(), 2u);
    EXPECT_EQ(collected.errors()[0].path(), "outer");
    EXPECT_STREQ(collected.errors()[0].what(), "leaf failed");
    EXPECT_EQ(collected.errors()[1].path(), "outer.inner");
    EXPECT_STREQ(collected.errors()[1].what(), "deep");
}

TEST(ValidationErrorTest, OnlyDirectElementsAreAugmented)
{
    const ValidationError middle("middle", {ValidationError("deep")});
    const ValidationError top("top", {middle});
    ASSERT_EQ(top.errors().size(), 1u);
    EXPECT_EQ(top.errors()[0].path(), "top.middle");
    ASSERT_EQ(top.errors()[0].errors().size(), 1u);
    // The innermost error is an element of middle and not of top, so its path stays middle and
    // does not become top.middle. Code that prints full paths has to join the levels itself.
    EXPECT_EQ(top.errors()[0].errors()[0].path(), "middle");
}

TEST(ValidationErrorTest, CopiesKeepMessageErrorsAndPath)
{
    const ValidationError original("g", {ValidationError("a"), ValidationError("b")});
    const ValidationError copy(original);
    ValidationError assigned("other");
    // The target already holds another message, which assignment must replace along with the
    // errors and the path.
    assigned = original;
    // Pointers let one loop check the copied and the assigned object themselves, without making
    // further copies.
    for (const ValidationError* e : std::vector<const ValidationError*>{&copy, &assigned}) {
        EXPECT_STREQ(e->what(), "Validation Errors");
        EXPECT_EQ(e->path(), "g");
        ASSERT_EQ(e->errors().size(), 2u);
        EXPECT_STREQ(e->errors()[1].what(), "b");
        EXPECT_EQ(e->errors()[1].path(), "g");
    }
}

} // namespace
} // namespace zv
