// Every property kind written into and read back from both stores, with the members it writes.

#include "TestStores.h"

#include <propstore/NumericProperty.h>
#include <propstore/QuantityProperty.h>
#include <propstore/SimpleProperty.h>

#include <foundation/DateTime.h>
#include <zvtools/JsonSerializer.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace zv::property {
namespace {

using namespace zv::property::test;
using boost::local_time::local_date_time;
using boost::posix_time::ptime;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One row of the parameter table. It holds functions that create properties rather than the
// properties themselves, because test parameters must be copyable and std::unique_ptr is not; each
// test also gets fresh objects this way.
struct RoundTripCase
{
    // Shown in failures and turned into the test's name, so it must stay unique after punctuation
    // and spaces become underscores.
    std::string label;
    std::function<std::unique_ptr<Property>()> written;
    /// Same name and kind, another value: what the store is read into.
    std::function<std::unique_ptr<Property>()> blank;
    /// What the blank holds afterwards.
    std::function<bool(const Property& read)> readBackAsExpected;
    // The exact set of members expected in the store, so an extra one fails the test just like a
    // missing one.
    std::set<std::string> keys;
    /// The JSON text of the stored "value" member.
    std::string valueJson;
};

// Hides the concrete property type P behind the Property interface. Rows with their own check must
// name P, as in row<DoubleProperty>, because P cannot be deduced from a lambda passed as a
// std::function.
template <class P>
RoundTripCase row(std::string label, P written, P blank, std::set<std::string> keys, std::string valueJson,
                  std::function<bool(const P&)> expected = {})
{
    // The default check is the property's own ==, which covers name and limits as well as the
    // value. It cannot serve for NaN, which is never equal to itself.
    if (!expected)
        expected = [written](const P& read) { return read == written; };
    // The lambdas hold their own copies of the properties, so they outlive this call. The cast to
    // a reference throws std::bad_cast if a row is ever handed another kind.
    return {std::move(label),
            [written] { return std::make_unique<P>(written); },
            [blank] { return std::make_unique<P>(blank); },
            [expected](const Property& read) { return expected(dynamic_cast<const P&>(read)); },
            std::move(keys),
            std::move(valueJson)};
}

// Takes a duration instead of whole hours, so rows can use minutes and fractions of a second.
local_date_time utc(int year, int month, int day, boost::posix_time::time_duration time)
{
    return local_date_time(ptime(boost::gregorian::date(year, month, day), time), boost::local_time::time_zone_ptr());
}

// A limit is written only when it differs from the default. A double with limits 0 and INF
// therefore stores "min" alone, and one without given limits stores neither.
const std::set<std::string> PLAIN = {"name", "displayname", "type", "value"};
const std::set<std::string> WITH_MIN = {"name", "displayname", "type", "value", "min"};
const std::set<std::string> WITH_MIN_MAX = {"name", "displayname", "type", "value", "min", "max"};

std::vector<RoundTripCase> roundTripCases()
{
    using namespace zv::literals;
    using boost::posix_time::hours;
    using boost::posix_time::milliseconds;
    using boost::posix_time::minutes;
    // Two hours ahead of UTC. The time in the next statement is read as UTC, so 10:05 is shown in
    // this zone as 12:05.
    const boost::local_time::time_zone_ptr plusTwo(new boost::local_time::posix_time_zone("XST+02"));
    const local_date_time zoned(ptime(boost::gregorian::date(2021, 3, 4), hours(10) + minutes(5)), plusTwo);
    const local_date_time notADate(boost::date_time::not_a_date_time);

    return {
        row("text", StringProperty("label", "Cell \"A\" \xC2\xB5m"), StringProperty("label", "other"), PLAIN,
            "\"Cell \\\"A\\\" \\u00b5m\""),
        row("empty text", StringProperty("label", ""), StringProperty("label", "other"), PLAIN, "\"\""),
        row("flag", BoolProperty("enabled", true), BoolProperty("enabled", false), PLAIN, "true"),
        row("path", PathProperty("folder", boost::filesystem::path("/data/run 1/a.vol")),
            PathProperty("folder", boost::filesystem::path("x")), PLAIN, "\"/data/run 1/a.vol\""),
        row("double", DoubleProperty("ratio", 0.25), DoubleProperty("ratio", 3.0), PLAIN, "0.25"),
        row("double with min", DoubleProperty("ratio", 0.5, 0.0, INF), DoubleProperty("ratio", 3.0, 0.0, INF), WITH_MIN,
            "0.5"),
        row("double with both limits", DoubleProperty("ratio", 0.5, -1.0, 1.0), DoubleProperty("ratio", 0.9, -1.0, 1.0),
            WITH_MIN_MAX, "0.5"),
        row<DoubleProperty>("double NaN", DoubleProperty("ratio", NaN), DoubleProperty("ratio", 3.0), PLAIN, "null",
                            [](const DoubleProperty& read) { return std::isnan(read.value()); }),
        row("double plus infinity", DoubleProperty("ratio", INF), DoubleProperty("ratio", 3.0), PLAIN, "1e+9999"),
        row("double minus infinity", DoubleProperty("ratio", -INF), DoubleProperty("ratio", 3.0), PLAIN, "-1e+9999"),
        row("int64 lowest allowed", Int64Property("count", std::numeric_limits<std::int64_t>::lowest() + 1),
            Int64Property("count", 7), PLAIN, "-9223372036854775807"),
        row("int64 highest", Int64Property("count", std::numeric_limits<std::int64_t>::max()),
            Int64Property("count", 7), PLAIN, "9223372036854775807"),
        row("refractive index", RIProperty("medium", RIType(1.337)), RIProperty("medium", RIType(1.0)), PLAIN, "1.337"),
        row<RIProperty>("refractive index NaN", RIProperty("medium", RIType(NaN)), RIProperty("medium", RIType(1.0)),
                        PLAIN, "null",
                        [](const RIProperty& read) { return std::isnan(static_cast<double>(read.value())); }),
        row("date", DateProperty("taken", utc(2021, 3, 4, hours(10) + milliseconds(500))),
            DateProperty("taken", utc(2000, 1, 1, hours(0))), PLAIN, "\"2021-03-04T10:00:00.500000Z\""),
        row("date with min",
            DateProperty("taken", utc(2021, 3, 4, hours(10)), utc(2020, 1, 1, hours(0)),
                         detail::DatePropertyLimits::max),
            DateProperty("taken", utc(2022, 1, 1, hours(0)), utc(2020, 1, 1, hours(0)),
                         detail::DatePropertyLimits::max),
            WITH_MIN, "\"2021-03-04T10:00:00Z\""),
        row<DateProperty>("not-a-date-time", DateProperty("taken", notADate),
                          DateProperty("taken", utc(2000, 1, 1, hours(0))), PLAIN, "null",
                          [](const DateProperty& read) { return read.value().is_not_a_date_time(); }),
        // The stored text keeps the zone's wall-clock time and offset; the shared date reader
        // ignores offsets, so the value comes back as that wall-clock time in UTC.
        row<DateProperty>("zoned date", DateProperty("taken", zoned), DateProperty("taken", utc(2000, 1, 1, hours(0))),
                          PLAIN, "\"2021-03-04T12:05:00+02:00\"",
                          [](const DateProperty& read) {
                              // Dates compare by instant, so the zone needs its own check. The
                              // value read back is 12:05 UTC, two hours later than the 10:05 UTC
                              // that was written: this round trip does not preserve the instant.
                              return read.value() == utc(2021, 3, 4, hours(12) + minutes(5))
                                     && read.value().zone() == nullptr;
                          }),
        row("distance", DistanceProperty("depth", Distance(5_um)), DistanceProperty("depth", Distance(1_m)), PLAIN,
            "5.0000000000000004e-06"),
        row("spectral distance", SpectralDistanceProperty("cutoff", SpectralDistance(2.5e6)),
            SpectralDistanceProperty("cutoff", SpectralDistance(1.0)), PLAIN, "2500000.0"),
        row("duration", DurationProperty("exposure", std::chrono::duration<double>(0.015)),
            DurationProperty("exposure", std::chrono::duration<double>(1.0)), PLAIN, "0.014999999999999999"),
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RoundTripCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.label;
}

// Adds nothing of its own; it only gives the tests access to their row through GetParam().
class RoundTripTest : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(RoundTripTest, InMemoryStoreKeepsValueAndWritesExpectedMembers)
{
    const RoundTripCase& c = GetParam();
    // Kept outside the store so that the written members can be counted directly.
    const auto node = std::make_shared<zv::detail::GroupItem>();
    InMemoryStore store(node, STORE_VERSION);
    const auto written = c.written();
    ASSERT_TRUE(written->serialise(store));
    EXPECT_EQ(keysOf(*node), c.keys);
    // Lets the JSON column serve this store too: the value must be null here exactly when its JSON
    // text is null.
    EXPECT_EQ(store.isNull("value"), c.valueJson == "null");

    // Starts with a different value, so a read that changed nothing would not pass.
    const auto read = c.blank();
    EXPECT_TRUE(read->deserialise(store));
    EXPECT_TRUE(c.readBackAsExpected(*read)) << read->str();
}

TEST_P(RoundTripTest, JsonStoreTextKeepsValueAndWritesExpectedMembers)
{
    const RoundTripCase& c = GetParam();
    JsonStore store(STORE_VERSION);
    const auto written = c.written();
    ASSERT_TRUE(written->serialise(store));
    const std::string text = store.toString();
    // The store writes its document on a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos);

    // Parsed separately from JsonStore, so the layout is checked on its own and an error made
    // alike in writing and reading would still be noticed. The members of the property sit under
    // "data", beside "meta".
    const Json::Value document = zv::parseFromString(text);
    EXPECT_EQ(keysOf(document), (std::set<std::string>{"data", "meta"}));
    EXPECT_EQ(keysOf(document["data"]), c.keys);
    EXPECT_EQ(zv::writeToString(document["data"]["value"], false), c.valueJson);
    EXPECT_EQ(document["data"]["type"].asString(), written->type());

    JsonStore reread(VersionNumber(0, 0, 0, 1));
    reread.read(text);
    EXPECT_EQ(reread.version(), STORE_VERSION);
    const auto read = c.blank();
    EXPECT_TRUE(read->deserialise(reread));
    EXPECT_TRUE(c.readBackAsExpected(*read)) << read->str();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RoundTripTest, ::testing::ValuesIn(roundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores: "double
                             // NaN" becomes double_NaN. The cast is needed because std::isalnum is
                             // undefined for negative char values.
                             for (const char c : info.param.label)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// These names are written to the "type" member, so changing one changes the stored data and not
// just the display. Text and path share "string". The parameterised tests run under the prefix
// EveryKind/, which keeps this plain test apart from them despite the common suite name.
TEST(RoundTripTest, TypeNamesOfEveryKind)
{
    using namespace zv::literals;
    EXPECT_EQ(StringProperty("a", "").type(), "string");
    EXPECT_EQ(PathProperty("a", boost::filesystem::path()).type(), "string");
    EXPECT_EQ(BoolProperty("a", false).type(), "bool");
    EXPECT_EQ(DoubleProperty("a", 0.0).type(), "float");
    EXPECT_EQ(Int64Property("a", 0).type(), "int");
    EXPECT_EQ(RIProperty("a", RIType(1.0)).type(), "ri");
    EXPECT_EQ(DateProperty("a", zv::epoch()).type(), "date");
    EXPECT_EQ(DistanceProperty("a", Distance(1_nm)).type(), "distance");
    EXPECT_EQ(SpectralDistanceProperty("a", SpectralDistance(1.0)).type(), "spectral_distance");
    EXPECT_EQ(DurationProperty("a", std::chrono::duration<double>(1.0)).type(), "duration");
}

} // namespace
} // namespace zv::property
