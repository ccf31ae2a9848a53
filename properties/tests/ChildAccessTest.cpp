/*
 * Checks how typed children are read out of a GroupProperty, with and without a fallback. The
 * tests share the small group made by record(), and messageOf turns a failing call into its text
 * so that the exact wording can be compared. A missing child and a mistyped one are errors for the
 * plain readers. With a default value only the missing child is forgiven, while with a factory
 * both are.
 */
#include <properties/ChildAccess.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <properties/composite_types/Dim2DProperty.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using Seconds = std::chrono::duration<double>;
using PathProperty = SimpleProperty<boost::filesystem::path>;

GroupProperty record()
{
    // The 0 to 10 limits on count let a test tell a copied child, whose max is 10, from a newly
    // made default with the full range.
    return GroupProperty({std::make_shared<NumericProperty<int>>(3, "count", "", 0, 10),
                          std::make_shared<SimpleProperty<std::string>>("x", "label", ""),
                          std::make_shared<Dim2DProperty>(1, 2, "dims", "")},
                         "settings", "");
}

// Catches ValidationError alone, so an exception of another type escapes and fails the test. The
// text returned when nothing is thrown equals none of the expected messages, so a call that
// wrongly succeeds is noticed too.
template <typename F>
std::string messageOf(F&& call)
{
    try {
        call();
    } catch (const ValidationError& e) {
        EXPECT_TRUE(e.errors().empty());
        return e.what();
    }
    return "no exception";
}

TEST(ChildAccessTest, ReadersNameTheChildAndTheGroupInTheirMessages)
{
    const GroupProperty group = record();
    EXPECT_EQ(childAs<NumericProperty<int>>(group, "count").value(), 3);
    EXPECT_EQ(readChild<Dim2DProperty>(group, "dims").y().value(), 2);

    // The calls are stored unevaluated and run later inside messageOf. The last two show that a
    // plain default does not hide a child of the wrong type: label exists but is text, so 1.0 is
    // not used and the call throws.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { childAs<NumericProperty<int>>(group, "missing"); }, "missing not found in property settings"},
        {[&] { childAs<NumericProperty<double>>(group, "count"); },
         "count in property settings doesn't match expected type: std::bad_cast"},
        {[&] { readChild<Dim2DProperty>(group, "missing"); }, "missing not found in property settings"},
        {[&] { readChild<Dim2DProperty>(group, "label"); },
         "label in property settings doesn't match expected type: std::bad_cast"},
        {[&] { childOrDefault<NumericProperty<double>>(group, "label", 1.0); },
         "label in property settings doesn't match expected type: std::bad_cast"},
        {[&] { childOrDefault<Dim2DProperty>(group, "count", Dim2DProperty(0, 0, "dims", "")); },
         "count in property settings doesn't match expected type: std::bad_cast"},
    };
    for (const auto& [call, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(messageOf(call), message);
    }
}

TEST(ChildAccessTest, ChildOrDefaultCopiesAPresentChildOrMakesAFullRangeDefault)
{
    const GroupProperty group = record();
    const auto present = childOrDefault<NumericProperty<int>>(group, "count", 7);
    EXPECT_EQ(present.value(), 3);
    EXPECT_EQ(present.max(), 10);

    // No child is called frame_count, so the requested name becomes the new property's name and
    // its display name is derived from it.
    const auto missing = childOrDefault<NumericProperty<int>>(group, "frame_count", 7);
    EXPECT_EQ(missing.value(), 7);
    EXPECT_EQ(missing.name(), "frame_count");
    EXPECT_EQ(missing.displayName(), "Frame Count");
    EXPECT_EQ(missing.min(), NumericProperty<int>::MINIMUM_POSSIBLE_VALUE);
    EXPECT_EQ(missing.max(), NumericProperty<int>::MAXIMUM_POSSIBLE_VALUE);
    EXPECT_TRUE(missing.displayHint().empty());

    EXPECT_EQ(childOrDefault<SimpleProperty<std::string>>(group, "label", "d").value(), "x");
    EXPECT_EQ(childOrDefault<SimpleProperty<bool>>(group, "on", true).str(), "on=true");

    // Records: a stored plain group is rebuilt, a missing one is the default record itself.
    const GroupProperty plain(dynamic_cast<const GroupProperty&>(*group.at("dims")));
    // The copy above drops the Dim2DProperty class, so dims is a bare group here. Reading x as 1
    // rather than the default's 0 shows that the stored values were used.
    const GroupProperty withPlain({std::make_shared<GroupProperty>(plain)}, "settings", "");
    EXPECT_EQ(childOrDefault<Dim2DProperty>(withPlain, "dims", Dim2DProperty(0, 0, "x", "")).x().value(), 1);
    const auto fallback = childOrDefault<Dim2DProperty>(group, "rytov", Dim2DProperty(1024, 1024, "rytov", ""));
    EXPECT_EQ(fallback.y().value(), 1024);
}

TEST(ChildAccessTest, FactoryFormCoversMissingAndMistypedChildrenAndIsCalledOnlyThen)
{
    const GroupProperty group({std::make_shared<NumericProperty<Seconds>>(Seconds(2), "timeout", ""),
                               std::make_shared<SimpleProperty<std::string>>("/x", "folder", "")},
                              "settings", "");
    // Counts factory runs, so that the test sees when the fallback is asked for and not just what
    // it returns.
    int calls = 0;
    const std::function<Seconds()> seconds = [&calls] {
        ++calls;
        return Seconds(5);
    };
    // timeout is present with 2 s, so the factory's 5 s must not appear and the count stays 0.
    EXPECT_EQ(childOrDefault<NumericProperty<Seconds>>(group, "timeout", seconds).value().count(), 2.0);
    EXPECT_EQ(calls, 0);
    const auto missing = childOrDefault<NumericProperty<Seconds>>(group, "delay", seconds);
    EXPECT_EQ(missing.value().count(), 5.0);
    EXPECT_EQ(missing.name(), "delay");
    EXPECT_EQ(calls, 1);

    // A path comes back from JSON as a text property: the factory stands in for it.
    const auto folder = childOrDefault<PathProperty>(
        group, "folder", std::function<boost::filesystem::path()>([] { return boost::filesystem::path("/d"); }));
    EXPECT_EQ(folder.value(), boost::filesystem::path("/d"));
    EXPECT_EQ(folder.displayName(), "Folder");

    // An empty std::function does harm only when it is called. Here other is missing, so the call
    // happens, and std::bad_function_call comes through without being turned into a
    // ValidationError.
    EXPECT_THROW(childOrDefault<NumericProperty<Seconds>>(group, "other", std::function<Seconds()>()),
                 std::bad_function_call);
}

} // namespace
} // namespace zv
