/*
 * Checks the behaviour that text, flag and path properties share: naming, copying, equality,
 * string form, and writing to and reading from a store. The name is the identity: it must not be
 * empty, it takes part in equality, and neither copy assignment nor reading from a store changes
 * it, while move assignment does. The display name is only a label, derived from the name when
 * none is given and left out of comparisons.
 */
#include "TestStores.h"

#include <propstore/SimpleProperty.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <sstream>

namespace zv::property {
namespace {

using namespace zv::property::test;

TEST(PropertyTest, DefaultDisplayNameCapitalisesWordsSeparatedByUnderscores)
{
    // Each underscore becomes one space, and the character after it, like the first one, is
    // capitalised; the rest is untouched. So "a__b" gets two spaces, "_x" a leading one, and a
    // space already in the name does not start a new word: "With space".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"max_frame_rate", "Max Frame Rate"},
        {"a__b", "A  B"},
        {"camelCase_name", "CamelCase Name"},
        {"2nd_place", "2nd Place"},
        {"with space", "With space"},
        {"_x", " X"},
        {"Already", "Already"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StringProperty(name, "").displayName(), expected);
    }
}

TEST(PropertyTest, GivenDisplayNameIsUsedExactly)
{
    EXPECT_EQ(StringProperty("max_rate", "", "custom label").displayName(), "custom label");
}

TEST(PropertyTest, EmptyNameIsRefusedAndLogged)
{
    zv::test::LogCapture log;
    try {
        BoolProperty("", true, "Label");
        // FAIL() records the failure and returns from the test, so the checks below are not
        // reached.
        FAIL() << "no exception";
    } catch (const zv::LogicError& error) {
        EXPECT_STREQ(error.what(), "Property name cannot be empty");
    }
    EXPECT_TRUE(log.contains("Property name cannot be empty", spdlog::level::err));
    EXPECT_TRUE(log.contains("[Properties"));
}

TEST(PropertyTest, CopyAssignmentTakesTheValueAndMoveAssignmentTakesEverything)
{
    StringProperty target("target", "old", "Target label");
    const StringProperty source("source", "new", "Source label");
    // Copying from a named object takes the value alone, so the target keeps its identity.
    target = source;
    EXPECT_EQ(target.name(), "target");
    EXPECT_EQ(target.displayName(), "Target label");
    EXPECT_EQ(target.value(), "new");

    StringProperty moved("moved", "old");
    // The temporary selects move assignment, which also replaces name and label. Wrapping a source
    // in std::move therefore changes more than speed.
    moved = StringProperty("source", "newer", "Source label");
    EXPECT_EQ(moved.name(), "source");
    EXPECT_EQ(moved.displayName(), "Source label");
    EXPECT_EQ(moved.value(), "newer");
}

TEST(PropertyTest, CopyUnderNewNameTakesTheOthersDisplayNameWhenNoneIsGiven)
{
    const PathProperty other("other", boost::filesystem::path("/a/b"), "Other label");
    const PathProperty renamed("renamed", other);
    EXPECT_EQ(renamed.name(), "renamed");
    EXPECT_EQ(renamed.displayName(), "Other label");
    EXPECT_EQ(renamed.value(), boost::filesystem::path("/a/b"));
    EXPECT_EQ(PathProperty("renamed", other, "Given").displayName(), "Given");
}

// The label is left out, so two properties that differ only there are equal. Against a bare value,
// the name plays no part either.
TEST(PropertyTest, EqualityComparesTypeNameAndValueButNotDisplayName)
{
    EXPECT_EQ(BoolProperty("flag", true, "One"), BoolProperty("flag", true, "Two"));
    EXPECT_NE(BoolProperty("flag", true), BoolProperty("other", true));
    EXPECT_NE(BoolProperty("flag", true), BoolProperty("flag", false));
    EXPECT_EQ(PathProperty("p", boost::filesystem::path("a/b")), boost::filesystem::path("a/b"));
    EXPECT_NE(PathProperty("p", boost::filesystem::path("a/b")), boost::filesystem::path("a/c"));
    EXPECT_EQ(StringProperty("t", "x"), std::string("x"));
}

// Text and path properties share the type name, so a reader cannot tell them apart.
class EquivalenceProbe : public StringProperty
{
public:
    using StringProperty::StringProperty;
    // Gives the tests a public way to call equivalent().
    bool equivalentTo(const Property& other) const { return equivalent(other); }
};

// Equivalence looks at type name and name but not at the value: "x" and "y" still match.
TEST(PropertyTest, TextAndPathPropertiesOfTheSameNameAreEquivalent)
{
    const EquivalenceProbe text("file", "x");
    EXPECT_TRUE(text.equivalentTo(PathProperty("file", boost::filesystem::path("y"))));
    EXPECT_FALSE(text.equivalentTo(BoolProperty("file", true)));
    EXPECT_FALSE(text.equivalentTo(PathProperty("other", boost::filesystem::path("y"))));
}

TEST(PropertyTest, StringFormsOfSimpleProperties)
{
    EXPECT_EQ(BoolProperty("enabled", true).str(), "Enabled=bool[1]");
    EXPECT_EQ(BoolProperty("enabled", false).str(), "Enabled=bool[0]");
    EXPECT_EQ(StringProperty("label", "abc").str(), "Label=string[abc]");
    // A path is streamed with quotes, unlike text, although both show the type name string.
    EXPECT_EQ(PathProperty("folder", boost::filesystem::path("/x y")).str(), "Folder=string[\"/x y\"]");
    std::ostringstream stream;
    stream << StringProperty("label", "abc");
    EXPECT_EQ(stream.str(), "Label=string[abc]");
    EXPECT_EQ(static_cast<std::string>(BoolProperty("b", true)), "B=bool[1]");
}

TEST(PropertyTest, SerialiseStopsAtTheFirstFailedWrite)
{
    const auto node = std::make_shared<zv::detail::GroupItem>();
    // The store works on the given node, so the test can list the keys it really holds.
    InMemoryStore store(node, STORE_VERSION);
    // Occupies the key, which makes the property's own write of "name" fail. No further member may
    // follow, and the earlier entry must survive.
    ASSERT_TRUE(store.setString("name", "taken"));
    EXPECT_FALSE(StringProperty("label", "abc").serialise(store));
    EXPECT_EQ(keysOf(*node), std::set<std::string>{"name"});
    std::string name;
    ASSERT_TRUE(store.getString("name", name));
    EXPECT_EQ(name, "taken");
}

// Both reads return false, but only the text keeps its old value; after a failed read a path must
// not be taken as unchanged.
TEST(PropertyTest, MissingValueKeepsOldTextButEmptiesAPath)
{
    JsonStore store(STORE_VERSION);
    ASSERT_TRUE(store.setString("name", "x"));
    StringProperty text("x", "old text");
    EXPECT_FALSE(text.deserialise(store));
    EXPECT_EQ(text.value(), "old text");

    PathProperty path("x", boost::filesystem::path("/old"));
    EXPECT_FALSE(path.deserialise(store));
    EXPECT_TRUE(path.value().empty());
}

TEST(PropertyTest, ReadingIgnoresStoredNameAndDisplayName)
{
    JsonStore store(STORE_VERSION);
    ASSERT_TRUE(StringProperty("stored", "value", "Stored label").serialise(store));
    // All three texts differ from the stored ones, so the checks show that only the value was
    // taken over.
    StringProperty reader("reader", "", "Reader label");
    EXPECT_TRUE(reader.deserialise(store));
    EXPECT_EQ(reader.name(), "reader");
    EXPECT_EQ(reader.displayName(), "Reader label");
    EXPECT_EQ(reader.value(), "value");
}

TEST(PropertyTest, TypeNameReferenceIsSharedByEveryInstance)
{
    // Both temporaries live until the end of the full expression, so equal addresses mean one
    // shared string and not reused memory.
    EXPECT_EQ(&StringProperty("a", "").type(), &StringProperty("b", "").type());
}

} // namespace
} // namespace zv::property
