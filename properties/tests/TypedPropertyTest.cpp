/*
 * Exercises typed properties through their text form, limits, equality and cloning, for numbers,
 * lengths, durations, dates, flags, text and paths. A numeric property checks its value against an
 * inclusive minimum and maximum, both on construction and in setValue, and reports a refusal as a
 * ValidationError. The unit hint, the last constructor argument, changes how a value is shown,
 * while values and limits are still passed in metres or seconds.
 */
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <foundation/DateTime.h>

#include <boost/date_time/local_time/local_time.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv {
namespace {

using Seconds = std::chrono::duration<double>;
using DateTime = boost::local_time::local_date_time;
using IntProperty = NumericProperty<int, &INT_TYPE_NAME>;
using FloatProperty = NumericProperty<double, &FLOAT_TYPE_NAME>;
using DistanceProperty = NumericProperty<Distance, &DISTANCE_TYPE_NAME>;
using SpectralProperty = NumericProperty<SpectralDistance, &SPECTRAL_DISTANCE_TYPE_NAME>;
using DurationProperty = NumericProperty<Seconds, &DURATION_TYPE_NAME>;
using RIProperty = NumericProperty<RIType, &RI_TYPE_NAME>;
using DateProperty = NumericProperty<DateTime, &DATE_TYPE_NAME>;
using BoolProperty = SimpleProperty<bool, &BOOL_TYPE_NAME>;
using StringProperty = SimpleProperty<std::string, &STRING_TYPE_NAME>;
using PathProperty = SimpleProperty<boost::filesystem::path, &STRING_TYPE_NAME>;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The null zone pointer makes the result UTC. Microseconds are added as their own duration because
// the fourth argument of time_duration counts ticks, whose length depends on how Boost was
// configured.
DateTime utc(int year, int month, int day, int h, int m, int s, int us = 0)
{
    return DateTime(
        boost::posix_time::ptime(boost::gregorian::date(year, month, day),
                                 boost::posix_time::time_duration(h, m, s) + boost::posix_time::microseconds(us)),
        boost::local_time::time_zone_ptr());
}

TEST(TypedPropertyTest, TextFormsOfEveryType)
{
    // Lengths are scaled to the hinted unit and printed with six decimals, so 0.0015 m with "mm"
    // gives 1.500000mm; the hint "cm" is not taken up and the text falls back to metres. Durations
    // drop their fraction towards zero instead: 1.9 s gives 1s, -1.9 s gives -1s, and 0.0015 s
    // with "ms" gives 1ms. Infinite and NaN durations have no whole count and print as infs and
    // nans.
    const std::vector<std::pair<std::shared_ptr<Property>, std::string>> cases = {
        {std::make_shared<BoolProperty>(true, "enabled", ""), "enabled=true"},
        {std::make_shared<BoolProperty>(false, "enabled", ""), "enabled=false"},
        {std::make_shared<StringProperty>("a \"b\", c", "note", ""), "note=a \"b\", c"},
        {std::make_shared<PathProperty>(boost::filesystem::path("/data/\xc3\xa9t\xc3\xa9.vol"), "file", ""),
         "file=/data/\xc3\xa9t\xc3\xa9.vol"},
        {std::make_shared<IntProperty>(-42, "frames", ""), "frames=-42"},
        {std::make_shared<FloatProperty>(0.5, "ratio", ""), "ratio=0.500000"},
        {std::make_shared<FloatProperty>(inf, "ratio", ""), "ratio=inf"},
        {std::make_shared<FloatProperty>(-inf, "ratio", ""), "ratio=-inf"},
        {std::make_shared<RIProperty>(RIType(1.333), "ri", ""), "ri=1.333000"},
        {std::make_shared<SpectralProperty>(SpectralDistance(2000), "k", ""), "k=2000.000000m^-1"},
        {std::make_shared<DistanceProperty>(Distance(2.5e-6), "pixel", "", DistanceProperty::MINIMUM_POSSIBLE_VALUE,
                                            DistanceProperty::MAXIMUM_POSSIBLE_VALUE, "um"),
         "pixel=2.500000um"},
        {std::make_shared<DistanceProperty>(Distance(0.25), "d", ""), "d=0.250000m"},
        {std::make_shared<DistanceProperty>(Distance(0.0015), "d", "", DistanceProperty::MINIMUM_POSSIBLE_VALUE,
                                            DistanceProperty::MAXIMUM_POSSIBLE_VALUE, "mm"),
         "d=1.500000mm"},
        {std::make_shared<DistanceProperty>(Distance(5e-7), "d", "", DistanceProperty::MINIMUM_POSSIBLE_VALUE,
                                            DistanceProperty::MAXIMUM_POSSIBLE_VALUE, "nm"),
         "d=500.000000nm"},
        {std::make_shared<DistanceProperty>(Distance(0.25), "d", "", DistanceProperty::MINIMUM_POSSIBLE_VALUE,
                                            DistanceProperty::MAXIMUM_POSSIBLE_VALUE, "cm"),
         "d=0.250000m"},
        {std::make_shared<DurationProperty>(Seconds(1.9), "t", ""), "t=1s"},
        {std::make_shared<DurationProperty>(Seconds(-1.9), "t", ""), "t=-1s"},
        {std::make_shared<DurationProperty>(Seconds(59.9), "t", ""), "t=59s"},
        {std::make_shared<DurationProperty>(Seconds(0.25), "t", "", DurationProperty::MINIMUM_POSSIBLE_VALUE,
                                            DurationProperty::MAXIMUM_POSSIBLE_VALUE, "ms"),
         "t=250ms"},
        {std::make_shared<DurationProperty>(Seconds(0.0015), "t", "", DurationProperty::MINIMUM_POSSIBLE_VALUE,
                                            DurationProperty::MAXIMUM_POSSIBLE_VALUE, "ms"),
         "t=1ms"},
        {std::make_shared<DurationProperty>(Seconds(0.0000025), "t", "", DurationProperty::MINIMUM_POSSIBLE_VALUE,
                                            DurationProperty::MAXIMUM_POSSIBLE_VALUE, "us"),
         "t=2us"},
        {std::make_shared<DurationProperty>(Seconds(inf), "t", ""), "t=infs"},
        {std::make_shared<DurationProperty>(Seconds(nan), "t", ""), "t=nans"},
        {std::make_shared<DateProperty>(utc(2023, 12, 7, 15, 17, 19, 500000), "when", ""),
         "when=2023-12-07T15:17:19.500000Z"},
        {std::make_shared<DateProperty>(utc(1970, 1, 1, 0, 0, 0), "when", ""), "when=1970-01-01T00:00:00Z"},
    };
    // The text is read through the Property base, so this also covers the virtual dispatch of
    // str(); the trace names the failing row.
    for (const auto& [property, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(property->str(), text);
    }
}

TEST(TypedPropertyTest, OutOfRangeValuesAreRefusedWithExactMessages)
{
    try {
        IntProperty(12, "frames", "", 0, 10);
        // Without this line a constructor that accepted 12 would let the test pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "Value 12 exceeds maximum 10 for property frames");
    }

    IntProperty frames(5, "frames", "", 0, 10);
    try {
        frames.setValue(-1);
        ADD_FAILURE() << "no exception";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "Value -1 is less than minimum 0 for property frames");
    }
    // A refused setValue must leave the old value in place, so the check comes before the
    // assignment takes effect.
    EXPECT_EQ(frames.value(), 5);

    // Both the value and the limit in the message use the hinted unit: 2e-5 m reads 20.000000um
    // and the maximum of 1e-5 m reads 10.000000um.
    DistanceProperty pixel(Distance(1e-6), "pixel", "", Distance(0), Distance(1e-5), "um");
    try {
        pixel.setValue(Distance(2e-5));
        ADD_FAILURE() << "no exception";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "Value 20.000000um exceeds maximum 10.000000um for property pixel");
    }

    // With min above max every value fails, and "exceeds maximum" is tested first.
    EXPECT_THROW(FloatProperty(0.5, "odd", "", 1.0, 0.0), ValidationError);
    // The check above proves that this throws; the second construction only reads the message. 0.5
    // breaks both limits, being below 1.0 and above 0.0, so the text shows which one is tested
    // first.
    try {
        FloatProperty(0.5, "odd", "", 1.0, 0.0);
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "Value 0.500000 exceeds maximum 0.000000 for property odd");
    }
}

TEST(TypedPropertyTest, ARefusedDurationIsShownAsGivenNotAsItsTruncatedDisplay)
{
    // Shown truncated (a 0.5 ms exposure reads "0ms"), a refusal would name a value inside the
    // limits as outside them.
    const struct
    {
        // The value and limits are in seconds, while the message states them in the hinted unit:
        // 1.0015 with "ms" becomes 1001.5ms.
        double given;
        const char* hint;
        double minimum;
        double maximum;
        const char* message;
    } rows[] = {
        {0.0005, "ms", 0.001, 1.0, "Value 0.5ms is less than minimum 1ms for property exposure"},
        {1.0015, "ms", 0.001, 1.0, "Value 1001.5ms exceeds maximum 1000ms for property exposure"},
        {0.0000025, "us", 0.00001, 1.0, "Value 2.5us is less than minimum 10us for property exposure"},
        {10.25, "", 0.0, 10.0, "Value 10.25s exceeds maximum 10s for property exposure"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // Starting at the minimum lets construction succeed, so that only setValue can throw.
        // Because the refused value is not stored, the text checked after the catch is still that
        // of the minimum: 0.001 s as 1ms, 0.00001 s as 10us and 0 s as 0s.
        DurationProperty exposure(Seconds(row.minimum), "exposure", "", Seconds(row.minimum), Seconds(row.maximum),
                                  row.hint);
        try {
            exposure.setValue(Seconds(row.given));
            ADD_FAILURE() << "no exception";
        } catch (const ValidationError& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
        // The display keeps its truncated form.
        EXPECT_EQ(exposure.str(), std::string("exposure=")
                                      + (row.hint[0] == 'm'   ? "1ms"
                                         : row.hint[0] == 'u' ? "10us"
                                                              : "0s"));
    }
}

TEST(TypedPropertyTest, LimitsAreInclusiveAndNaNAlwaysPasses)
{
    IntProperty value(0, "v", "", -3, 3);
    EXPECT_NO_THROW(value.setValue(-3));
    EXPECT_NO_THROW(value.setValue(3));
    EXPECT_EQ(*value, 3);

    IntProperty full(0, "v", "");
    // The default range is symmetric: its lower end is minus the maximum, one above the smallest
    // int. That smallest value, -2147483648, is therefore refused even by a property without
    // explicit limits.
    EXPECT_EQ(full.min(), -2147483647);
    EXPECT_EQ(full.max(), 2147483647);
    EXPECT_THROW(full.setValue(std::numeric_limits<int>::min()), ValidationError);

    // NaN is neither below the minimum nor above the maximum, so neither test rejects it.
    // Rewriting the check as "not within limits" would start refusing NaN.
    FloatProperty ratio(nan, "ratio", "", 0.0, 1.0);
    EXPECT_NO_THROW(ratio.validate());
    // The clone holds NaN as well, and NaN differs from itself, so a property can be unequal to
    // its own clone.
    EXPECT_FALSE(*ratio.clone() == ratio);
}

TEST(TypedPropertyTest, FullRangeConstantsPerType)
{
    EXPECT_EQ(FloatProperty::MINIMUM_POSSIBLE_VALUE, -inf);
    EXPECT_EQ(DurationProperty::MAXIMUM_POSSIBLE_VALUE.count(), inf);
    EXPECT_EQ(double(RIProperty::MINIMUM_POSSIBLE_VALUE), -inf);
    // Plain doubles, durations and refractive indices reach to infinity, but the two distance
    // types stop at the largest finite double, so an infinite distance lies outside their default
    // range.
    EXPECT_EQ(DistanceProperty::MINIMUM_POSSIBLE_VALUE.count(), -1.7976931348623157e308);
    EXPECT_EQ(SpectralProperty::MAXIMUM_POSSIBLE_VALUE.count(), 1.7976931348623157e308);
    EXPECT_TRUE(DateProperty::MINIMUM_POSSIBLE_VALUE.is_neg_infinity());
    EXPECT_TRUE(DateProperty::MAXIMUM_POSSIBLE_VALUE.is_pos_infinity());
}

TEST(TypedPropertyTest, EqualityComparesNamesClassAndValueButNotLimits)
{
    EXPECT_TRUE(IntProperty(3, "n", "", 0, 10) == IntProperty(3, "n", "", -5, 5));
    EXPECT_TRUE(IntProperty(3, "n", "") != IntProperty(4, "n", ""));
    EXPECT_TRUE(IntProperty(3, "n", "") == 3);
    EXPECT_TRUE(IntProperty(3, "n", "") != 4);

    // Text and path properties share a type name but not a class.
    const StringProperty text("/a/b", "file", "");
    const PathProperty path(boost::filesystem::path("/a/b"), "file", "");
    // The casts select the comparison of the Property base, which has to tell the two classes
    // apart although name, type name and text agree.
    EXPECT_TRUE(static_cast<const Property&>(text) != static_cast<const Property&>(path));
    EXPECT_TRUE(path == PathProperty(boost::filesystem::path("/a/b"), "file", ""));

    // The same instant seen from another zone is the same date.
    const boost::local_time::time_zone_ptr zone(new boost::local_time::posix_time_zone("EST-05"));
    const DateTime inUtc = utc(2024, 3, 1, 17, 0, 0);
    // This constructor takes a UTC time and the zone to show it in, so 17:00 UTC becomes 12:00 at
    // offset -05:00 and the instant is unchanged.
    const DateTime inEst(inUtc.utc_time(), zone);
    EXPECT_TRUE(DateProperty(inUtc, "when", "") == DateProperty(inEst, "when", ""));
    EXPECT_EQ(dateTimeToIsoString(inEst), "2024-03-01T12:00:00-05:00");
}

TEST(TypedPropertyTest, SimplePropertiesAssignAndCloneIndependently)
{
    StringProperty note("a", "note", "");
    note = std::string("b");
    EXPECT_EQ(*note, "b");
    // The clone is taken while the value is "b"; the later change to "c" must not reach it, which
    // would happen if the two shared their value.
    const auto copy = note.clone();
    note.setValue("c");
    EXPECT_EQ(copy->str(), "note=b");
    EXPECT_EQ(note.str(), "note=c");
    EXPECT_NO_THROW(note.validate());
}

} // namespace
} // namespace zv
