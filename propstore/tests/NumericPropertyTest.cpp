/*
 * Checks numeric, date and quantity properties, which hold a value together with a minimum and a
 * maximum. Construction and assignment throw when the value lies outside the limits, whereas
 * deserialise() keeps such a value, logs a warning and returns false, so a property can end up
 * outside its own limits after a read. The tests also fix the special values: NaN passes the
 * limits of a double, and a stored null turns into NaN, zero or not-a-date-time depending on the
 * kind. Exceptions are compared as text through outOfRangeMessage(), and log output is watched by
 * a LogCapture created before the action under test.
 */
#include "TestStores.h"

#include <propstore/NumericProperty.h>
#include <propstore/QuantityProperty.h>

#include <foundation/DateTime.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace zv::property {
namespace {

using namespace zv::property::test;
using boost::local_time::local_date_time;
using boost::posix_time::hours;
using boost::posix_time::ptime;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Int64Property's default minimum is one above this, so LOWEST is the int64 value that the default
// limits refuse.
constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::lowest();

// The null zone pointer makes the result a plain UTC time, printed with a trailing Z.
local_date_time utc(int year, int month, int day, int hour)
{
    return local_date_time(ptime(boost::gregorian::date(year, month, day), hours(hour)),
                           boost::local_time::time_zone_ptr());
}

// Only zv::OutOfRange is turned into text. Another exception type escapes and fails the calling
// test, and a missing exception shows up as a readable text mismatch.
std::string outOfRangeMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const zv::OutOfRange& error) {
        return error.what();
    }
    return "no exception";
}

TEST(NumericPropertyTest, ConstructionMessagesForBrokenLimits)
{
    struct Case
    {
        std::string label;
        std::function<void()> construct;
        std::string message;
    };
    // Arguments after the name are value, minimum, maximum. In the two "min above max" rows the
    // value breaks a limit as well (1.5 is below 2.0 and above 1.0), yet the message is about the
    // limits, so the pair is checked before the value. Numbers appear with six decimals: 2e-6 m
    // becomes 0.000002.
    const std::vector<Case> cases = {
        {"double min above max", [] { DoubleProperty("d", 1.5, 2.0, 1.0); },
         "Min 2.000000 must be smaller or equal to max 1.000000"},
        {"int min above max", [] { Int64Property("i", 1, 2, 1); }, "Min 2 must be smaller or equal to max 1"},
        {"double below min", [] { DoubleProperty("d", -1.0, 0.0, 1.0); },
         "Min value 0.000000 was not respected: -1.000000"},
        {"double above max", [] { DoubleProperty("d", 5.0, 0.0, 1.0); },
         "Max value 1.000000 was not respected: 5.000000"},
        {"int lowest", [] { Int64Property("i", LOWEST); },
         "Min value -9223372036854775807 was not respected: -9223372036854775808"},
        {"ri above max", [] { RIProperty("r", RIType(1.6), RIType(1.0), RIType(1.5)); },
         "Max value 1.500000 was not respected: 1.600000"},
        {"date below min", [] { DateProperty("t", utc(2019, 1, 1, 0), utc(2020, 1, 1, 0), utc(2021, 1, 1, 0)); },
         "Min value 2020-01-01T00:00:00Z was not respected: 2019-01-01T00:00:00Z"},
        {"distance above max", [] { DistanceProperty("x", Distance(2e-6), Distance(0.0), Distance(1e-6)); },
         "Max value 0.000001 was not respected: 0.000002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new capture for each case, so an error logged for an earlier row does not count for
        // this one.
        zv::test::LogCapture log;
        EXPECT_EQ(outOfRangeMessage(c.construct), c.message);
        EXPECT_TRUE(log.contains("NumericProperty:", spdlog::level::err));
        EXPECT_TRUE(log.contains(c.message, spdlog::level::err));
    }
}

TEST(NumericPropertyTest, AssignmentChecksLimitsAndKeepsOldValueOnFailure)
{
    Int64Property count("count", 5);
    // Assignment reports a shorter message than construction, without the limit or the value.
    EXPECT_EQ(outOfRangeMessage([&] { count = LOWEST; }), "Min value was not respected");
    EXPECT_EQ(count.value(), 5);
    // Exactly the default minimum: limits are inclusive.
    count = LOWEST + 1;
    EXPECT_EQ(count.value(), LOWEST + 1);

    DoubleProperty ratio("ratio", 0.5, 0.0, 1.0);
    EXPECT_EQ(outOfRangeMessage([&] { ratio = 1.5; }), "Max value was not respected");
    EXPECT_EQ(ratio.value(), 0.5);
    // NaN compares false with both 0.0 and 1.0, so neither limit counts as broken and the
    // assignment goes through.
    ratio = NaN;
    EXPECT_TRUE(std::isnan(ratio.value()));
}

TEST(NumericPropertyTest, NaNValuesAndBoundsAreAccepted)
{
    const DoubleProperty value("d", NaN, 0.0, 1.0);
    EXPECT_TRUE(std::isnan(value.value()));
    // A NaN bound restricts nothing, and even the check that min does not exceed max lets the pair
    // through.
    const DoubleProperty bounds("d", 5.0, NaN, NaN);
    EXPECT_EQ(bounds.value(), 5.0);
    // NaN differs from itself, so two properties built alike are unequal. Code that looks for
    // changes with == would see one here on every comparison.
    EXPECT_NE(DoubleProperty("d", NaN), DoubleProperty("d", NaN));
}

TEST(NumericPropertyTest, NullValueReadsAsNaNAndTrue)
{
    const DoubleProperty written("d", NaN, 0.0, 1.0);
    JsonStore store(STORE_VERSION);
    ASSERT_TRUE(written.serialise(store));
    // The NaN is written as null, which is what the read below has to turn back.
    EXPECT_TRUE(store.isNull("value"));
    DoubleProperty read("d", 0.5, 0.0, 1.0);
    EXPECT_TRUE(read.deserialise(store));
    EXPECT_TRUE(std::isnan(read.value()));
}

// An out-of-limits value in a store is kept, warned about, and reported as false, in both stores.
TEST(NumericPropertyTest, OutOfLimitsReadWarnsKeepsValueAndReturnsFalse)
{
    for (const bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "in-memory" : "json");
        InMemoryStore memory(STORE_VERSION);
        JsonStore json(STORE_VERSION);
        // The two stores are different classes, so one branch is cast to the interface to give the
        // conditional a common type and bind the reference without a copy.
        IKeyValueStore& store = inMemory ? static_cast<IKeyValueStore&>(memory) : json;
        // Just the value is stored; the limits used for the check come from the property that
        // reads it.
        ASSERT_TRUE(store.setDouble("value", 5.0));
        zv::test::LogCapture log;
        DoubleProperty ratio("ratio", 0.5, 0.0, 1.0);
        EXPECT_FALSE(ratio.deserialise(store));
        EXPECT_EQ(ratio.value(), 5.0);
        // The text always has the form min < value < max, even though the value shown is the one
        // that breaks it.
        EXPECT_TRUE(
            log.contains("Cannot read 'ratio': out of limits (0.000000 < 5.000000 < 1.000000)", spdlog::level::warn));
    }
}

// An integer has no NaN, so null becomes 0. That is fine under the default limits, but with limits
// 1 to 10 the same read returns false and still replaces 7 by 0.
TEST(NumericPropertyTest, NullIntegerReadsAsZeroAndMayBreakLimits)
{
    JsonStore store(STORE_VERSION);
    ASSERT_TRUE(store.setNull("value"));
    Int64Property plain("count", 7);
    EXPECT_TRUE(plain.deserialise(store));
    EXPECT_EQ(plain.value(), 0);

    zv::test::LogCapture log;
    Int64Property positive("count", 7, 1, 10);
    EXPECT_FALSE(positive.deserialise(store));
    EXPECT_EQ(positive.value(), 0);
    EXPECT_TRUE(log.contains("Cannot read 'count': out of limits (1 < 0 < 10)", spdlog::level::warn));
}

// The result follows the store: the in-memory one makes the read fail and 1.33 survives, while the
// JSON one makes an absent key look like null, so the index becomes NaN and the read succeeds.
// Callers cannot rely on the return value alone to detect a missing key.
TEST(NumericPropertyTest, MissingRefractiveIndexDependsOnHowTheStoreReportsMissingKeys)
{
    InMemoryStore memory(STORE_VERSION);
    RIProperty fromMemory("ri", RIType(1.33));
    EXPECT_FALSE(fromMemory.deserialise(memory));
    EXPECT_EQ(static_cast<double>(fromMemory.value()), 1.33);

    JsonStore json(STORE_VERSION);
    RIProperty fromJson("ri", RIType(1.33));
    EXPECT_TRUE(fromJson.deserialise(json));
    EXPECT_TRUE(std::isnan(static_cast<double>(fromJson.value())));
}

// The default limits accept not-a-date-time, but an explicit maximum such as 2030 rejects it on
// assignment, and a stored null then reads as false.
TEST(NumericPropertyTest, NotADateTimeLiesAboveEveryDate)
{
    const local_date_time notADate(boost::date_time::not_a_date_time);
    EXPECT_NO_THROW(DateProperty("t", notADate));

    DateProperty bounded("t", utc(2020, 1, 1, 0), detail::DatePropertyLimits::min, utc(2030, 1, 1, 0));
    EXPECT_EQ(outOfRangeMessage([&] { bounded = notADate; }), "Max value was not respected");

    JsonStore store(STORE_VERSION);
    ASSERT_TRUE(store.setNull("value"));
    zv::test::LogCapture log;
    EXPECT_FALSE(bounded.deserialise(store));
    EXPECT_TRUE(bounded.value().is_not_a_date_time());
    // Not-a-date-time prints as empty text, which leaves the gap between the two < signs; the
    // default minimum prints as -infinity.
    EXPECT_TRUE(
        log.contains("Cannot read 't': out of limits (-infinity <  < 2030-01-01T00:00:00Z)", spdlog::level::warn));
}

TEST(NumericPropertyTest, UnreadableDateTextGivesNotADateTime)
{
    JsonStore store(STORE_VERSION);
    ASSERT_TRUE(store.setString("value", "yesterday"));
    DateProperty date("t", utc(2020, 1, 1, 0));
    // Text that cannot be parsed is not a read error: the old date is lost and true is returned,
    // so only the value reveals the problem.
    EXPECT_TRUE(date.deserialise(store));
    EXPECT_TRUE(date.value().is_not_a_date_time());
}

TEST(NumericPropertyTest, DatesOfTheSameInstantInOtherZonesAreEqual)
{
    const boost::local_time::time_zone_ptr zone(new boost::local_time::posix_time_zone("XST+05"));
    // This constructor takes the time as UTC and uses the zone for display, so 8:00 here is the
    // same instant as utc(2021, 6, 1, 8).
    const local_date_time zoned(ptime(boost::gregorian::date(2021, 6, 1), hours(8)), zone);
    EXPECT_EQ(DateProperty("t", zoned), DateProperty("t", utc(2021, 6, 1, 8)));
}

TEST(NumericPropertyTest, StringFormsShowValueAndUnit)
{
    using namespace zv::literals;
    EXPECT_EQ(DistanceProperty("depth", Distance(5_um)).str(), "Depth=distance[5e-06 m]");
    EXPECT_EQ(SpectralDistanceProperty("k", SpectralDistance(2.0)).str(), "K=spectral_distance[2 m^-1]");
    EXPECT_EQ(DurationProperty("exposure", std::chrono::duration<double>(0.5)).str(), "Exposure=duration[0.5 s]");
    // Six significant digits are shown, so str() is for display and cannot restore the value.
    EXPECT_EQ(DoubleProperty("ratio", 0.123456789).str(), "Ratio=float[0.123457]");
    EXPECT_EQ(Int64Property("count", -12).str(), "Count=int[-12]");
    EXPECT_EQ(RIProperty("medium", RIType(1.337)).str(), "Medium=ri[1.337]");
    EXPECT_EQ(DateProperty("taken", utc(2021, 3, 4, 10)).str(), "Taken=date[\"2021-03-04T10:00:00Z\"]");
}

TEST(NumericPropertyTest, DistanceStoresItsCountInMetres)
{
    using namespace zv::literals;
    InMemoryStore store(STORE_VERSION);
    const DistanceProperty depth("depth", Distance(5_um));
    ASSERT_TRUE(depth.serialise(store));
    double stored = 0.0;
    ASSERT_TRUE(store.getDouble("value", stored));
    // The stored number is a bare count in metres; the "type" member tells a reader what it
    // measures.
    EXPECT_EQ(stored, 5e-06);
    std::string type;
    ASSERT_TRUE(store.getString("type", type));
    EXPECT_EQ(type, "distance");
    EXPECT_EQ(depth, Distance(5e-06));
    EXPECT_EQ(depth.value().count(), 5e-06);
}

TEST(NumericPropertyTest, CopyAssignmentTakesLimitsWithoutChecking)
{
    DoubleProperty target("target", 0.5, 0.0, 1.0);
    const DoubleProperty source("source", 50.0, 10.0, 100.0);
    // Value and limits are replaced together, so 50 is accepted although it lies outside the
    // target's old range of 0 to 1. The name stays.
    target = source;
    EXPECT_EQ(target.name(), "target");
    EXPECT_EQ(target.value(), 50.0);
    EXPECT_EQ(target.min(), 10.0);
    EXPECT_EQ(target.max(), 100.0);
}

TEST(NumericPropertyTest, CopyUnderNewNameChecksAgainAndKeepsLimits)
{
    const Int64Property source("source", 5, 0, 10, "Source");
    const Int64Property copy("copy", source);
    EXPECT_EQ(copy.name(), "copy");
    EXPECT_EQ(copy.displayName(), "Source");
    EXPECT_EQ(copy.min(), 0);
    EXPECT_EQ(copy.max(), 10);
    EXPECT_EQ(copy.value(), 5);
}

TEST(NumericPropertyTest, EqualityComparesLimitsToo)
{
    EXPECT_EQ(DoubleProperty("d", 0.5, 0.0, 1.0), DoubleProperty("d", 0.5, 0.0, 1.0, "Other"));
    EXPECT_NE(DoubleProperty("d", 0.5, 0.0, 1.0), DoubleProperty("d", 0.5, 0.0, 2.0));
    // Comparing with a bare number looks at the value, not at the limits.
    EXPECT_EQ(DoubleProperty("d", 0.5, 0.0, 1.0), 0.5);
}

} // namespace
} // namespace zv::property
