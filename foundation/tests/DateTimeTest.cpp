#include <foundation/DateTime.h>
#include <foundation/DelayProvider.h>
#include <foundation/Duration.h>
#include <foundation/NumberFormat.h>

#include <testsupport/RecordingDelayProvider.h>

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace {

using boost::local_time::local_date_time;
using boost::posix_time::ptime;

local_date_time utc(int y, int mo, int d, int h, int mi, int s, long micro = 0)
{
    return local_date_time(ptime(boost::gregorian::date(y, mo, d),
                                 boost::posix_time::time_duration(h, mi, s) + boost::posix_time::microseconds(micro)),
                           boost::local_time::time_zone_ptr());
}

} // namespace

TEST(DateTimeTest, WritesTheIsoTextWithFractionOnlyWhenNotZero)
{
    EXPECT_EQ(zv::dateTimeToIsoString(zv::epoch()), "1970-01-01T00:00:00Z");
    EXPECT_EQ(zv::dateTimeToIsoString(utc(2023, 12, 7, 15, 17, 19, 500000)), "2023-12-07T15:17:19.500000Z");
    EXPECT_EQ(zv::dateTimeToIsoString(utc(2023, 12, 7, 15, 17, 19, 1)), "2023-12-07T15:17:19.000001Z");
    EXPECT_EQ(zv::dateTimeToIsoString(local_date_time(boost::date_time::not_a_date_time)), "not-a-date-time");

    // A value that carries a zone is written in that zone with its offset.
    const boost::local_time::time_zone_ptr cet(new boost::local_time::posix_time_zone("CET+01:00"));
    const local_date_time zoned(ptime(boost::gregorian::date(2023, 12, 7), boost::posix_time::hours(15)), cet);
    EXPECT_EQ(zv::dateTimeToIsoString(zoned), "2023-12-07T16:00:00+01:00");
}

TEST(DateTimeTest, ReadsIsoTextInAllItsForms)
{
    struct Case
    {
        std::string text;
        bool valid;
        local_date_time expected;
    };
    const local_date_time none(boost::date_time::not_a_date_time);
    const std::vector<Case> cases = {
        {"2023-12-07T15:17:19Z", true, utc(2023, 12, 7, 15, 17, 19)},
        {"2023-12-07T15:17:19", true, utc(2023, 12, 7, 15, 17, 19)},
        // The zone is not read: an offset leaves the time of day as written.
        {"2023-12-07T15:17:19+02:00", true, utc(2023, 12, 7, 15, 17, 19)},
        {"2023-12-07T15:17:19.5Z", true, utc(2023, 12, 7, 15, 17, 19, 500000)},
        {"2023-12-07T15:17:19.500000Z", true, utc(2023, 12, 7, 15, 17, 19, 500000)},
        {"2023-12-07T15:17:19.1234567Z", true, utc(2023, 12, 7, 15, 17, 19, 123456)},
        {"2023-13-07T15:17:19Z", false, none},
        {"2023-02-30T15:17:19Z", false, none},
        {"", false, none},
        {"yesterday", false, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        local_date_time value(boost::date_time::not_a_date_time);
        ASSERT_NO_THROW(value = zv::dateTimeFromIsoString(c.text));
        EXPECT_EQ(value.is_not_a_date_time(), !c.valid);
        if (c.valid) {
            EXPECT_EQ(value.utc_time(), c.expected.utc_time());
        }
    }
}

TEST(DateTimeTest, TextRoundTripsWithAndWithoutFraction)
{
    const std::vector<local_date_time> values = {
        zv::epoch(),
        utc(2023, 12, 7, 15, 17, 19),
        utc(2023, 12, 7, 15, 17, 19, 500000),
        utc(1999, 12, 31, 23, 59, 59, 999999),
        utc(2024, 2, 29, 0, 0, 0, 1),
        zv::currentDateTime(),
    };
    for (const auto& value : values) {
        const std::string text = zv::dateTimeToIsoString(value);
        SCOPED_TRACE(text);
        const auto back = zv::dateTimeFromIsoString(text);
        EXPECT_EQ(back.utc_time(), value.utc_time());
        EXPECT_EQ(zv::dateTimeToIsoString(back), text);
    }
}

TEST(DateTimeTest, CurrentTimeHasWholeSecondsAndLocalTextHasNoZone)
{
    const auto now = zv::currentDateTime();
    EXPECT_EQ(now.utc_time().time_of_day().fractional_seconds(), 0);
    EXPECT_EQ(zv::dateTimeToIsoString(now).find('.'), std::string::npos);
    EXPECT_TRUE(std::regex_match(zv::localDateTimeInIsoString(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")));
}

TEST(DateTimeTest, DurationLiteralsKeepTheirUnitsAndFractions)
{
    using namespace zv::duration::literals;
    EXPECT_EQ(90_min, 1.5_h);
    EXPECT_EQ((std::chrono::duration<double, std::milli>(2_s).count()), 2000.0);
    EXPECT_EQ(std::chrono::duration<double>(1500_ms).count(), 1.5);
    EXPECT_EQ((std::chrono::duration<double, std::micro>(1_ms).count()), 1000.0);
    EXPECT_EQ((std::chrono::duration<double, std::nano>(2.5_us).count()), 2500.0);
    EXPECT_EQ((1000_ns).count(), 1000.0);
    static_assert(std::is_same_v<decltype(1_h)::period, std::ratio<3600>>);
    static_assert(std::is_same_v<decltype(1_ns)::rep, double>);
}

TEST(DateTimeTest, DelayWaitsOnTheSteadyClockAndSkipsNonPositiveDurations)
{
    using namespace zv::duration::literals;
    const zv::DelayProvider provider;
    const auto start = std::chrono::steady_clock::now();
    provider.delay(0_ms);
    provider.delay(-5_s);
    provider.delay(250_ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST(DateTimeTest, ByteCountsUseTruncatedBinaryUnits)
{
    const std::vector<std::pair<unsigned long long, std::string>> cases = {
        {0, "0B"},        {1023, "1023B"},        {1024, "1KB"},       {1536, "1KB"},          {1048575, "1023KB"},
        {1048576, "1MB"}, {1073741823, "1023MB"}, {1073741824, "1GB"}, {5ULL << 40, "5120GB"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(zv::byteAsCorrectUnit(bytes), text);
    }
}

TEST(DateTimeTest, DoublesAreWrittenExactlyInTheClassicLocale)
{
    const std::vector<std::pair<double, std::string>> cases = {
        {0.1, "0.10000000000000001"},     {1.0, "1"}, {1e20, "1e+20"}, {0.5, "0.5"}, {-2.25, "-2.25"},
        {1e-5, "1.0000000000000001e-05"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(zv::convertToString(value), text);
        EXPECT_EQ(std::stod(zv::convertToString(value)), value);
    }
}

TEST(DateTimeTest, ASubstitutedProviderIsCalledThroughTheBase)
{
    using namespace zv::duration::literals;
    zv::test::RecordingDelayProvider recording;
    const zv::DelayProvider& provider = recording;
    const auto start = std::chrono::steady_clock::now();
    provider.delay(1_h);
    provider.delay(2_s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    ASSERT_EQ(recording.delays().size(), 2u);
    EXPECT_EQ(recording.delays()[0], 1_h);
    EXPECT_EQ(recording.total(), 3602_s);
}
