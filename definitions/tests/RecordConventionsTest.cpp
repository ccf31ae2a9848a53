/*
 * Runs one set of rules over several record types: JSON round trip, independent copies and clones,
 * and reading as a child of another group. Sample<T> supplies a value and a change for each type,
 * and the typed tests use nothing else that is specific to a record. A separate test at the end
 * covers the helper that logs one text and throws another.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/LogAndThrow.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/LocationList.h>

#include <properties/ChildAccess.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using test::messageOf;

// Fields of the same kind hold different values, so a mix-up between them would make the
// comparison fail.
Location sampleLocation()
{
    return Location(WellAddress(2, 5, ""), Position(Distance(1e-6), Distance(-2e-6), Distance(3e-6)), 4, "location",
                    "Location");
}

FluoParameters sampleFluo()
{
    return FluoParameters(FluoChannel::OFP, 2, FluoParameters::Seconds(0.25), 30, 40, DistanceMicrometres(-1.5));
}

// Per record: a sample value and a change made through a mutable accessor.
template <typename T>
struct Sample;

// The general template has no definition, so a type in Records without a specialisation does not
// compile. change() has to alter what make() returns, since the copy test expects the two to
// differ afterwards.
template <>
struct Sample<WellAddress>
{
    static WellAddress make() { return WellAddress(3, 4, "well"); }
    static void change(WellAddress& r) { r.y().setValue(9); }
};
template <>
struct Sample<Position>
{
    static Position make() { return Position(Distance(1.0), Distance(2.0), Distance(3.0)); }
    static void change(Position& r) { r.setAxis(Axis::Y, Distance(7.0)); }
};
template <>
struct Sample<Location>
{
    static Location make() { return sampleLocation(); }
    // The change is made inside a nested record, so a copy that duplicated only the outer level
    // would be caught.
    static void change(Location& r) { r.centerOffset().setAxis(Axis::Z, Distance(1.0)); }
};
template <>
struct Sample<LocationList>
{
    static LocationList make() { return LocationList({sampleLocation(), sampleLocation()}, ""); }
    // Both elements start equal with number 4. Changing the second to 8 also shows that elements
    // do not share state with the source.
    static void change(LocationList& r) { r[1].numberWithinWell().setValue(8); }
};
template <>
struct Sample<FluoParameters>
{
    static FluoParameters make() { return sampleFluo(); }
    static void change(FluoParameters& r) { r.intensity().setValue(99); }
};
template <>
struct Sample<FluoParametersList>
{
    static FluoParametersList make() { return FluoParametersList({sampleFluo(), sampleFluo()}); }
    static void change(FluoParametersList& r) { r[0].gain().setValue(1); }
};

// Empty on purpose of the typed tests alone: the data comes from Sample<T>, so no state passes
// between tests.
template <typename T>
class RecordConventionsTest : public ::testing::Test
{
};

using Records = ::testing::Types<WellAddress, Position, Location, LocationList, FluoParameters, FluoParametersList>;
TYPED_TEST_SUITE(RecordConventionsTest, Records);

TYPED_TEST(RecordConventionsTest, ReadBackFromItsJsonFormEqualsTheRecordWritten)
{
    const TypeParam record = Sample<TypeParam>::make();
    const auto group = test::throughJson(record);
    ASSERT_TRUE(group);
    const TypeParam back(*group);
    // The cast leaves the right-hand side typed as the base class, so equality has to work through
    // a plain Property for each record.
    EXPECT_TRUE(back == static_cast<const Property&>(record));
    // Names are checked separately, so the test does not depend on equality taking them into
    // account.
    EXPECT_EQ(back.name(), record.name());
    EXPECT_EQ(back.displayName(), record.displayName());
    ASSERT_EQ(back.value().size(), record.value().size());
    for (size_t i = 0; i < back.value().size(); ++i)
        EXPECT_EQ(back.value()[i]->name(), record.value()[i]->name());
}

TYPED_TEST(RecordConventionsTest, CopiesAndClonesShareNothingWithTheirSource)
{
    const TypeParam source = Sample<TypeParam>::make();
    TypeParam copy = source;
    EXPECT_TRUE(copy == static_cast<const Property&>(source));
    Sample<TypeParam>::change(copy);
    EXPECT_TRUE(copy != static_cast<const Property&>(source));
    // A fresh sample serves as reference: if the copy shared a child with the source, the source
    // would have changed too.
    EXPECT_TRUE(Sample<TypeParam>::make() == static_cast<const Property&>(source));

    // The cast gives null if clone() returned some base class instead of the record's own, and the
    // assertion then stops the test.
    const auto clone = std::dynamic_pointer_cast<TypeParam>(source.clone());
    ASSERT_TRUE(clone) << "clone is of the record's own class";
    EXPECT_TRUE(*clone == static_cast<const Property&>(source));
    Sample<TypeParam>::change(*clone);
    EXPECT_TRUE(Sample<TypeParam>::make() == static_cast<const Property&>(source));
}

TYPED_TEST(RecordConventionsTest, ReadAsANestedChildOrItsDefault)
{
    const TypeParam record = Sample<TypeParam>::make();
    // The child is stored under its own name, which is also the key used to find it again.
    const GroupProperty parent({record.clone()}, "parent", "");
    EXPECT_TRUE(readChild<TypeParam>(parent, record.name()) == static_cast<const Property&>(record));
    // An empty parent stands for data written before the record was added. readChild() refuses it,
    // while childOrDefault() returns the value passed in.
    const GroupProperty older(GroupProperty::Children(), "parent", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { readChild<TypeParam>(older, record.name()); }),
              record.name() + " not found in property parent");
    EXPECT_TRUE(childOrDefault<TypeParam>(older, record.name(), record) == static_cast<const Property&>(record));
}

TEST(DefinitionsLogAndThrowTest, LogsTheLocatedTextAndThrowsTheMessageAlone)
{
    test::LogCapture log;
    // The first text goes to the log and the second into the exception, so the position "Here:12"
    // must not reach the caller.
    EXPECT_EQ(messageOf<OutOfRange>([] {
                  definitions::logAndThrow<OutOfRange>("Here:12 out of range", "out of range", spdlog::level::err);
              }),
              "out of range");
    EXPECT_EQ(messageOf<ValidationError>([] {
                  definitions::logAndThrow<ValidationError>("Here:13 invalid {}", "invalid {}", spdlog::level::warn);
              }),
              "invalid {}");
    // "Here:1" is a prefix of both "Here:12" and "Here:13", so this finds both lines, in the order
    // they were logged.
    const auto located = log.matching("Here:1");
    ASSERT_EQ(located.size(), 2u);
    // The captured line also carries "Definitions" besides the message.
    EXPECT_NE(located[0].text.find("Definitions"), std::string::npos);
    EXPECT_NE(located[0].text.find("Here:12 out of range"), std::string::npos);
    EXPECT_EQ(located[0].level, spdlog::level::err);
    // The text is an argument, never a format string.
    EXPECT_NE(located[1].text.find("Here:13 invalid {}"), std::string::npos);
    // The level is the one passed in, independent of the exception type: a thrown error may be
    // logged as a warning.
    EXPECT_EQ(located[1].level, spdlog::level::warn);
}

} // namespace
} // namespace zv
