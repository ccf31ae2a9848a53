/*
 * Checks the conversion of a MetaDataSet to JSON and back: an array with an object for each entry,
 * holding the key "k", the type tag "t", the value "v" and the display name "dn". Most tests send
 * a single value through, using the helpers one and readOne to build the set or the text around
 * it. Doubles are written as strings and must come back bit for bit, so they are compared by their
 * bits where the sign of zero matters. Later tests cover lenient readings, and then the messages
 * for input that is refused.
 */
#include <storage/vol_files/mds/MdsSerializer.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using zv::Link;
using zv::MetaDataSet;
using zv::storage::mds::MdsSerializer;
using Date = boost::local_time::local_date_time;

// All dates share one day, so tests vary only the clock reading. The null zone pointer means a
// date without a zone, which is written with a "Z".
Date utc(int hour, int minute, int second, long micro = 0)
{
    return Date(boost::posix_time::ptime(boost::gregorian::date(2021, 3, 4),
                                         boost::posix_time::time_duration(hour, minute, second)
                                             + boost::posix_time::microseconds(micro)),
                boost::local_time::time_zone_ptr());
}

// The display name "K" differs from the key "k", so a display name lost on the way is noticed
// instead of being hidden by the fallback to the key.
MetaDataSet one(const MetaDataSet::Value& value)
{
    MetaDataSet set;
    set.set("k", value, "K");
    return set;
}

/// The set read back from a one-element array whose "v" is the given JSON text.
MetaDataSet readOne(const std::string& tag, const std::string& v)
{
    // The value goes into the text as it stands, so a string must bring its own quotes: "2" in
    // quotes gives a JSON string, the bare 2 a number. There is no "dn" in the element.
    return MdsSerializer::fromString(R"([{"k":"k","t":")" + tag + R"(","v":)" + v + "}]");
}

// Comparing bits tells 0.0 from -0.0, which == treats as equal. memcpy is the defined way to look
// at the bytes of a double as an integer.
std::uint64_t bits(double value)
{
    std::uint64_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

TEST(MdsSerializerTest, EveryKindRoundTripsWithItsTagAndEncoding)
{
    struct Case
    {
        MetaDataSet::Value value;
        std::string tag;
        std::string json;
    };
    const std::vector<Case> cases{
        {3, "int", "3"},
        {-2147483647 - 1, "int", "-2147483648"},
        {0.1, "float", R"("0.10000000000000001")"},
        {0.5, "float", R"("0.5")"},
        {1.0, "float", R"("1")"},
        {std::string("caf\xc3\xa9 \"quoted\""), "string", R"("caf\u00e9 \"quoted\"")"},
        {true, "bool", "true"},
        {false, "bool", "false"},
        {utc(5, 6, 7), "date", R"("2021-03-04T05:06:07Z")"},
        {utc(5, 6, 7, 250000), "date", R"("2021-03-04T05:06:07.250000Z")"},
        {Link{"../other.vol"}, "link", R"("../other.vol")"},
        {std::vector<int>{96, -1, 512}, "array<int>", "[96,-1,512]"},
        {std::vector<int>{}, "array<int>", "[]"},
        {std::vector<double>{1.33, 2.0}, "array<float>", R"(["1.3300000000000001","2"])"},
        {std::vector<std::string>{"GFP", ""}, "array<string>", R"(["GFP",""])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag + " " + c.json);
        const MetaDataSet set = one(c.value);
        const Json::Value json = MdsSerializer::toJson(set);
        ASSERT_EQ(json.size(), 1u);
        EXPECT_EQ(json[0]["k"].asString(), "k");
        EXPECT_EQ(json[0]["dn"].asString(), "K");
        EXPECT_EQ(json[0]["t"].asString(), c.tag);
        EXPECT_EQ(MdsSerializer::typeName(c.value), c.tag);
        // The value is compared as JSON text, so the string "1" and the number 1 count as
        // different.
        const std::string v = zv::writeToString(json[0]["v"], false);
        EXPECT_EQ(v, c.json);
        const MetaDataSet read = MdsSerializer::fromJson(json);
        EXPECT_EQ(read, set);
        // The kind held is compared too: the tag must bring back the same alternative of the
        // variant.
        EXPECT_EQ(read.at("k").which(), c.value.which());
        EXPECT_EQ(MdsSerializer::toString(read), MdsSerializer::toString(set));
    }
}

TEST(MdsSerializerTest, TheWrittenFormIsACompactSortedArray)
{
    MetaDataSet set;
    EXPECT_EQ(MdsSerializer::toString(set), "[]");
    EXPECT_EQ(MdsSerializer::fromString("[]"), set);
    // Set in the order gain, b, a, and written as a, b, gain. An entry set without a display name
    // is written with its key as "dn".
    set.set("gain", 3).set("b", true).set("a", std::string("x"), "Alpha");
    EXPECT_EQ(MdsSerializer::toString(set), R"([{"dn":"Alpha","k":"a","t":"string","v":"x"},)"
                                            R"({"dn":"b","k":"b","t":"bool","v":true},)"
                                            R"({"dn":"gain","k":"gain","t":"int","v":3}])");
}

TEST(MdsSerializerTest, FiniteDoublesReadBackBitExact)
{
    // The edges of the range: both zeros, the smallest subnormals, the smallest normal number and
    // a third of it, and the largest values of both signs. The check at the end of the test picks
    // from this list by position.
    std::vector<double> values{0.0,
                               -0.0,
                               0.1,
                               1.0 / 3.0,
                               std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::min() / 3.0,
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::lowest(),
                               std::numeric_limits<double>::epsilon()};
    // A fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937_64 random(20210304);
    while (values.size() < 3000) {
        const std::uint64_t pattern = random();
        double value;
        std::memcpy(&value, &pattern, sizeof value);
        // Random bits can form a NaN or an infinity. These are left out here and have a test of
        // their own.
        if (std::isfinite(value))
            values.push_back(value);
        // Subnormals: no exponent bits.
        const std::uint64_t subnormal = pattern & 0x800fffffffffffffull;
        // The mask keeps the sign bit and the 52 fraction bits and clears the 11 exponent bits, so
        // the result is a subnormal or a zero. Random patterns alone would hardly ever give one.
        std::memcpy(&value, &subnormal, sizeof value);
        values.push_back(value);
    }
    MetaDataSet set;
    set.set("a", values);
    const MetaDataSet read = MdsSerializer::fromString(MdsSerializer::toString(set));
    const auto& back = read.get<std::vector<double>>("a");
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(bits(back[i]), bits(values[i])) << i << " " << values[i];
    // The same check for single values, as the loop above went through "array<float>". The
    // positions stand for 0.0, -0.0, the smallest subnormal and the largest double.
    for (double value : {values[0], values[1], values[4], values[8]})
        EXPECT_EQ(bits(readOne("float", MdsSerializer::valueToJson(value).toStyledString()).get<double>("k")),
                  bits(value));
}

TEST(MdsSerializerTest, InfinitiesRoundTripAndOutOfRangeTextsSaturate)
{
    for (double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(MdsSerializer::fromJson(MdsSerializer::toJson(one(value))).get<double>("k"), value);
    }
    // A NaN is not equal to itself, so it can't join the loop above.
    EXPECT_TRUE(std::isnan(MdsSerializer::fromJson(MdsSerializer::toJson(one(std::nan("")))).get<double>("k")));
    // 1e400 lies beyond the largest double, about 1.8e308, and reads as infinity instead of
    // failing.
    EXPECT_EQ(readOne("float", R"("1e400")").get<double>("k"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(readOne("float", R"("-1e400")").get<double>("k"), -std::numeric_limits<double>::infinity());
    // Too small for even a subnormal, so it becomes zero, but the minus sign is kept. Only the
    // comparison of bits can show that.
    EXPECT_EQ(bits(readOne("float", R"("-1e-400")").get<double>("k")), bits(-0.0));
}

TEST(MdsSerializerTest, RealTextsReadTheirLeadingNumber)
{
    // Leading blanks and a plus sign are accepted, reading stops at the first character that can't
    // continue the number, and a text with no number gives 0.0. In "1e" the exponent has no digits
    // and is dropped. The bare true gives 0.0 here, while for the tag "int" it reads as 1.
    const std::vector<std::pair<std::string, double>> cases{
        {R"("2.5abc")", 2.5}, {R"("abc")", 0.0}, {"2", 2.0},    {"-2.75", -2.75},      {R"("")", 0.0},
        {R"(" 7")", 7.0},     {R"("+7")", 7.0},  {"true", 0.0}, {R"("1e3x")", 1000.0}, {R"("1e")", 1.0},
    };
    for (const auto& [v, expected] : cases) {
        SCOPED_TRACE(v);
        EXPECT_EQ(readOne("float", v).get<double>("k"), expected);
        // Elements of an array follow the same rules as a single value.
        EXPECT_EQ(readOne("array<float>", "[" + v + "]").get<std::vector<double>>("k"), std::vector<double>{expected});
    }
}

TEST(MdsSerializerTest, DateTextsReadAsUtcClockReadings)
{
    // The time may be absent, which means midnight, and so may the "Z". The digits after the point
    // are a fraction of a second: .25 is 250000 microseconds, the same as .250000.
    const std::vector<std::pair<std::string, Date>> cases{
        {"2021-03-04T05:06:07Z", utc(5, 6, 7)},
        {"2021-03-04T05:06:07", utc(5, 6, 7)},
        {"2021-03-04", utc(0, 0, 0)},
        {"2021-03-04T05:06:07.250000Z", utc(5, 6, 7, 250000)},
        {"2021-03-04T05:06:07.25Z", utc(5, 6, 7, 250000)},
        // The zone is not read: the clock reading is taken as UTC.
        {"2021-03-04T07:06:07+02:00", utc(7, 6, 7)},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const Date read = readOne("date", "\"" + text + "\"").get<Date>("k");
        EXPECT_EQ(read.utc_time(), expected.utc_time());
        // The date comes back without a zone, even from the text that ends in "+02:00".
        EXPECT_EQ(read.zone(), nullptr);
    }
}

TEST(MdsSerializerTest, DatesAreWrittenInTheirZoneWithTheFractionOnlyWhenNotZero)
{
    EXPECT_EQ(MdsSerializer::dateToString(utc(5, 6, 7)), "2021-03-04T05:06:07Z");
    EXPECT_EQ(MdsSerializer::dateToString(utc(5, 6, 7, 250000)), "2021-03-04T05:06:07.250000Z");
    // A zone two hours ahead of UTC, so 05:06:07 in UTC is written as 07:06:07 with "+02:00" in
    // place of the "Z".
    const boost::local_time::time_zone_ptr plusTwo(new boost::local_time::posix_time_zone("EET+02:00"));
    EXPECT_EQ(MdsSerializer::dateToString(Date(utc(5, 6, 7).utc_time(), plusTwo)), "2021-03-04T07:06:07+02:00");
    EXPECT_EQ(MdsSerializer::dateToString(Date(boost::date_time::not_a_date_time)), "not-a-date-time");
    // The special text for a date that is not set is accepted, while other words, such as
    // "yesterday" below, are refused.
    EXPECT_TRUE(readOne("date", R"("not-a-date-time")").get<Date>("k").is_not_a_date_time());
}

TEST(MdsSerializerTest, OtherJsonKindsConvertAsJsoncppDoes)
{
    // The fraction is cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(readOne("int", "2.9").get<int>("k"), 2);
    EXPECT_EQ(readOne("int", "true").get<int>("k"), 1);
    EXPECT_EQ(readOne("bool", "2").get<bool>("k"), true);
    EXPECT_EQ(readOne("bool", "0").get<bool>("k"), false);
    EXPECT_EQ(readOne("string", "12").get<std::string>("k"), "12");
    EXPECT_EQ(readOne("string", "false").get<std::string>("k"), "false");
    EXPECT_EQ(readOne("link", R"("x")").get<Link>("k").target, "x");
    // A single value where an array is expected gives an empty array and no error.
    EXPECT_EQ(readOne("array<int>", "5").get<std::vector<int>>("k"), std::vector<int>{});
    EXPECT_EQ(readOne("array<string>", R"("a")").get<std::vector<std::string>>("k"), std::vector<std::string>{});
    // The values of an object are taken as the elements, in the order of its sorted names: "a"
    // gives 1, then "b" gives 2.
    EXPECT_EQ(readOne("array<int>", R"({"b":2,"a":1})").get<std::vector<int>>("k"), (std::vector<int>{1, 2}));
}

TEST(MdsSerializerTest, DisplayNamesAndRepeatedKeys)
{
    // The last element repeats the key "a" and replaces all of the first: value, type and display
    // name. A "dn" that is null or absent falls back to the key.
    const MetaDataSet read = MdsSerializer::fromString(R"([{"k":"a","t":"int","v":1},)"
                                                       R"({"k":"b","t":"int","v":2,"dn":null},)"
                                                       R"({"k":"a","t":"string","v":"second","dn":"A"}])");
    EXPECT_EQ(read.get<std::string>("a"), "second");
    EXPECT_EQ(read.displayName("a"), "A");
    EXPECT_EQ(read.displayName("b"), "b");
    // Entries are written in key order, so index 1 is "b". Its display name, null in the text
    // read, is now written out.
    EXPECT_EQ(MdsSerializer::toJson(read)[1]["dn"].asString(), "b");
}

TEST(MdsSerializerTest, MalformedDocumentsAreLoggedAndRefused)
{
    const std::string tags = R"("t" key's value must be in {"int","float","string","date","bool","link",)"
                             R"("array<int>","array<float>","array<string>"})";
    // A null counts as missing, and so does a null element of the array, for which "k" is reported
    // first. Tags must match exactly: "Int" is refused, and so is "array<double>", as the tag for
    // doubles is "array<float>". The last case shows that a valid first element doesn't save the
    // document.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"k":"a","t":"int","v":1})", "MetaData Json must be an array"},
        {R"(5)", "MetaData Json must be an array"},
        {R"([{"t":"int","v":1}])", "Mandatory key \"k\" is missing"},
        {R"([{"k":null,"t":"int","v":1}])", "Mandatory key \"k\" is missing"},
        {R"([null])", "Mandatory key \"k\" is missing"},
        {R"([{"k":"a","v":1}])", "Mandatory key \"t\" is missing"},
        {R"([{"k":"a","t":"int"}])", "Mandatory key \"v\" is missing"},
        {R"([{"k":"a","t":"int","v":null}])", "Mandatory key \"v\" is missing"},
        {R"([{"k":"a","t":"Int","v":1}])", tags},
        {R"([{"k":"a","t":"array<double>","v":[]}])", tags},
        {R"([{"k":"a","t":"date","v":"yesterday"}])", "Badly formatted date \"yesterday\"."},
        {R"([{"k":"a","t":"date","v":"2021-13-04"}])", "Badly formatted date \"2021-13-04\"."},
        {R"([{"k":"a","t":"int","v":1},{"k":"b","t":"int"}])", "Mandatory key \"v\" is missing"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { MdsSerializer::fromString(text); }, message);
    }
}

TEST(MdsSerializerTest, ValuesOfTheWrongJsonKindAreRefusedAsBadJsonValues)
{
    // The message names the member at fault, and "v" also stands for an element inside an array
    // value. Conversion has limits: text is no int or bool, and 4294967296 doesn't fit an int. A
    // number in place of an entry fails on "k" here, where a null is reported as a missing key.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"([{"k":"a","t":"int","v":"abc"}])", "\"v\""},
        {R"([{"k":"a","t":"int","v":4294967296}])", "\"v\""},
        {R"([{"k":"a","t":"bool","v":"yes"}])", "\"v\""},
        {R"([{"k":"a","t":"string","v":[1]}])", "\"v\""},
        {R"([{"k":"a","t":"float","v":{"x":1}}])", "\"v\""},
        {R"([{"k":"a","t":"date","v":[]}])", "\"v\""},
        {R"([{"k":"a","t":"array<int>","v":["1"]}])", "\"v\""},
        {R"([{"k":"a","t":"array<string>","v":[[]]}])", "\"v\""},
        {R"([{"k":["a"],"t":"int","v":1}])", "\"k\""},
        {R"([{"k":"a","t":{},"v":1}])", "\"t\""},
        {R"([{"k":"a","t":"int","dn":[],"v":1}])", "\"dn\""},
        {R"([5])", "\"k\""},
    };
    for (const auto& [text, key] : cases) {
        SCOPED_TRACE(text);
        // Must exist before the call, as the message is logged while the call fails.
        zv::test::LogCapture log;
        const std::string message = zv::test::messageOf<zv::InvalidArgument>([&] { MdsSerializer::fromString(text); });
        // Only the beginning is fixed. The next check asks that some detail follows it, without
        // tying the test to the wording.
        EXPECT_EQ(message.rfind("Bad Json value for " + key + ": ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("Bad Json value for " + key + ": ").size());
        EXPECT_TRUE(log.contains(message, spdlog::level::err));
    }
}

TEST(MdsSerializerTest, TextThatIsNotJsonFailsAsTheParserDoes)
{
    // Text that can't be parsed ends in a std::runtime_error from the parser, before the checks of
    // the array and its keys are reached.
    EXPECT_EQ(zv::test::messageOf<std::runtime_error>([] { MdsSerializer::fromString("[{"); }), "Invalid JSON");
}

} // namespace
