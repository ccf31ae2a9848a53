/*
 * Pins the JSON form of properties in both directions: the exact bytes that propertyToByteArray
 * writes, and what byteArrayToProperty rebuilds or rejects. Most tests build a property or a
 * literal document, pass it through one or both functions, then compare text, values, limits or
 * error messages. Reading hands back a base-class pointer, so tests cast it with dynamic_cast to
 * reach typed values. Reading does not enforce stored limits; that is left to validate(), which
 * gathers the failures of a whole tree. The expected strings are compared byte for byte, so a
 * change in member order, number format or spacing shows up here.
 */
#include <zvtools/JsonSerializer.h>

#include <testsupport/Expect.h>

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <properties/VersionedGroupProperty.h>
#include <properties/composite_types/Dim2DProperty.h>
#include <properties/composite_types/Size2DProperty.h>

#include <boost/date_time/local_time/local_time.hpp>
#include <gtest/gtest.h>
#include <json/value.h>

#include <cmath>
#include <limits>

namespace zv {
namespace {

using Seconds = std::chrono::duration<double>;
using DateTime = boost::local_time::local_date_time;
using IntProperty = NumericProperty<int>;
using FloatProperty = NumericProperty<double>;
using DistanceProperty = NumericProperty<Distance>;
using SpectralProperty = NumericProperty<SpectralDistance>;
using DurationProperty = NumericProperty<Seconds>;
using RIProperty = NumericProperty<RIType>;
using DateProperty = NumericProperty<DateTime>;
using BoolProperty = SimpleProperty<bool>;
using StringProperty = SimpleProperty<std::string>;
using PathProperty = SimpleProperty<boost::filesystem::path>;

// Infinity has no JSON literal; the tests expect it as 1e+9999, a number too large for a double
// that reads back as infinity, while NaN is expected as null.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Compact form of the group built by position(). Object members stand in alphabetical order
// (displayname, name, type, value), whereas the children keep the order of the group, x before y.
const char* const POSITION =
    R"({"displayname":"Position","name":"position","type":"group","value":[)"
    R"({"displayname":"X","name":"x","type":"int","value":3},{"displayname":"Y","name":"y","type":"int","value":4}]})";

// Builds a fresh group on every call, so a test can compare a read-back group with one that shares
// no children with it. Values, names and child order must stay in step with POSITION.
GroupProperty position()
{
    return GroupProperty({std::make_shared<IntProperty>(3, "x", "X"), std::make_shared<IntProperty>(4, "y", "Y")},
                         "position", "Position");
}

// The null time zone pointer makes the local_date_time a UTC time, which is written with a
// trailing Z. Microseconds are added to the time of day: 500000 with second 19 gives 19.500000,
// while the default 0 leaves no fraction in the text.
DateTime utc(int year, int month, int day, int h, int m, int s, int us = 0)
{
    return DateTime(
        boost::posix_time::ptime(boost::gregorian::date(year, month, day),
                                 boost::posix_time::time_duration(h, m, s) + boost::posix_time::microseconds(us)),
        boost::local_time::time_zone_ptr());
}

// Copies up to the first NUL character, which suits the text literals used here.
QByteArray bytes(const char* text)
{
    return QByteArray(text);
}

using zv::test::messageOf;

// Writing and reading are checked against the same literal separately, so a matching mistake in
// both directions could not cancel itself out.
TEST(PropertyJsonFormTest, PositionDocumentIsByteExactAndReadsBackEqual)
{
    const QByteArray written = propertyToByteArray(position());
    EXPECT_EQ(written.toStdString(), POSITION);

    const auto readBack = byteArrayToProperty(bytes(POSITION));
    const auto* group = dynamic_cast<const GroupProperty*>(readBack.get());
    // Must be an ASSERT, because the lines below dereference the pointer; a failed EXPECT would
    // carry on with null.
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(*group == position());
    // The cast to a reference throws std::bad_cast if the child came back as another type, so this
    // line checks the type of y as well as its value.
    EXPECT_EQ(dynamic_cast<const IntProperty&>(*group->at("y")).value(), 4);
    EXPECT_EQ(propertyToByteArray(*readBack).toStdString(), POSITION);
}

// Covers the second argument of writeToString: true gives the indented layout, false the compact
// one. Both directions start from parsed text, so the layout must not change the content.
TEST(PropertyJsonFormTest, IndentedFormUsesTwoSpacesAndSpacedColons)
{
    // The array opens on a line of its own after "value" and its colon, and a space stays behind
    // that colon. No newline follows the final brace.
    const std::string expected = "{\n"
                                 "  \"displayname\" : \"Position\",\n"
                                 "  \"name\" : \"position\",\n"
                                 "  \"type\" : \"group\",\n"
                                 "  \"value\" : \n"
                                 "  [\n"
                                 "    {\n"
                                 "      \"displayname\" : \"X\",\n"
                                 "      \"name\" : \"x\",\n"
                                 "      \"type\" : \"int\",\n"
                                 "      \"value\" : 3\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"displayname\" : \"Y\",\n"
                                 "      \"name\" : \"y\",\n"
                                 "      \"type\" : \"int\",\n"
                                 "      \"value\" : 4\n"
                                 "    }\n"
                                 "  ]\n"
                                 "}";
    EXPECT_EQ(writeToString(parseFromString(POSITION), true), expected);
    EXPECT_EQ(writeToString(parseFromString(expected), false), POSITION);
}

// One case of the round trip: the property to write, the exact text expected for it, and whether
// operator== can be used on the result.
struct RoundTrip
{
    std::shared_ptr<Property> property;
    std::string json;
    bool comparableValue; // NaN never equals itself; a path comes back as text
};

// Writes each case, reads it back and writes it again. The second write matters because a limit or
// hint lost in reading would be missing from the second text.
TEST(PropertyJsonFormTest, EveryTypeRoundTripsToTheSameBytes)
{
    const std::vector<RoundTrip> cases = {
        {std::make_shared<BoolProperty>(true, "enabled", ""),
         R"({"displayname":"Enabled","name":"enabled","type":"bool","value":true})", true},
        {std::make_shared<StringProperty>("caf\xc3\xa9 \"q\"\n", "note", "A note"),
         R"({"displayname":"A note","name":"note","type":"string","value":"caf\u00e9 \"q\"\n"})", true},
        {std::make_shared<PathProperty>(boost::filesystem::path("/data/\xc3\xa9t\xc3\xa9/a.vol"), "file", ""),
         R"({"displayname":"File","name":"file","type":"string","value":"/data/\u00e9t\u00e9/a.vol"})", false},
        {std::make_shared<IntProperty>(-7, "frames", ""),
         R"({"displayname":"Frames","name":"frames","type":"int","value":-7})", true},
        {std::make_shared<IntProperty>(5, "frames", "", 0, 10),
         R"({"displayname":"Frames","max":10,"min":0,"name":"frames","type":"int","value":5})", true},
        {std::make_shared<IntProperty>(5, "frames", "", -2147483647, 10, "count"),
         R"({"display_hint":"count","displayname":"Frames","max":10,"name":"frames","type":"int","value":5})", true},
        {std::make_shared<FloatProperty>(0.1, "ratio", ""),
         R"({"displayname":"Ratio","name":"ratio","type":"float","value":0.10000000000000001})", true},
        {std::make_shared<FloatProperty>(2.0, "ratio", "", 0.0),
         R"({"displayname":"Ratio","min":0.0,"name":"ratio","type":"float","value":2.0})", true},
        {std::make_shared<FloatProperty>(nan, "ratio", ""),
         R"({"displayname":"Ratio","name":"ratio","type":"float","value":null})", false},
        {std::make_shared<FloatProperty>(inf, "ratio", "", -1024.0),
         R"({"displayname":"Ratio","min":-1024.0,"name":"ratio","type":"float","value":1e+9999})", true},
        {std::make_shared<DistanceProperty>(Distance(1.0), "d", "", Distance(-inf), Distance(inf)),
         R"({"displayname":"D","max":1e+9999,"min":-1e+9999,"name":"d","type":"distance","value":1.0})", true},
        {std::make_shared<FloatProperty>(-inf, "ratio", ""),
         R"({"displayname":"Ratio","name":"ratio","type":"float","value":-1e+9999})", true},
        {std::make_shared<RIProperty>(RIType(1.337), "ri", "", RIType(1.0), RIType(2.0)),
         R"({"displayname":"Ri","max":2.0,"min":1.0,"name":"ri","type":"ri","value":1.337})", true},
        {std::make_shared<RIProperty>(RIType(nan), "ri", ""),
         R"({"displayname":"Ri","name":"ri","type":"ri","value":null})", false},
        {std::make_shared<DistanceProperty>(Distance(2.5e-6), "pixel", "", Distance(0),
                                            DistanceProperty::MAXIMUM_POSSIBLE_VALUE, "um"),
         R"({"display_hint":"um","displayname":"Pixel","min":0.0,"name":"pixel","type":"distance","value":2.5000000000000002e-06})",
         true},
        {std::make_shared<DistanceProperty>(Distance(0.25), "d", ""),
         R"({"displayname":"D","name":"d","type":"distance","value":0.25})", true},
        {std::make_shared<SpectralProperty>(SpectralDistance(2000), "k", "", SpectralDistance(0),
                                            SpectralDistance(1e7)),
         R"({"displayname":"K","max":10000000.0,"min":0.0,"name":"k","type":"spectral_distance","value":2000.0})",
         true},
        {std::make_shared<DurationProperty>(Seconds(0.25), "t", "", Seconds(0), Seconds(60), "ms"),
         R"({"display_hint":"ms","displayname":"T","max":60.0,"min":0.0,"name":"t","type":"duration","value":0.25})",
         true},
        {std::make_shared<DurationProperty>(Seconds(inf), "t", ""),
         R"({"displayname":"T","name":"t","type":"duration","value":1e+9999})", true},
        {std::make_shared<DateProperty>(utc(2023, 12, 7, 15, 17, 19), "when", ""),
         R"({"displayname":"When","name":"when","type":"date","value":"2023-12-07T15:17:19Z"})", true},
        {std::make_shared<DateProperty>(utc(2023, 12, 7, 15, 17, 19, 500000), "when", "", utc(2000, 1, 1, 0, 0, 0, 1),
                                        DateProperty::MAXIMUM_POSSIBLE_VALUE),
         R"({"displayname":"When","min":"2000-01-01T00:00:00.000001Z","name":"when","type":"date",)"
         R"("value":"2023-12-07T15:17:19.500000Z"})",
         true},
        {std::make_shared<GroupProperty>(GroupProperty::Children{}, "empty", ""),
         R"({"displayname":"Empty","name":"empty","type":"group","value":[]})", true},
    };
    for (const auto& c : cases) {
        // Adds the expected text to a failure message, as all cases share the same checks.
        SCOPED_TRACE(c.json);
        const QByteArray written = propertyToByteArray(*c.property);
        EXPECT_EQ(written.toStdString(), c.json);
        const auto readBack = byteArrayToProperty(written);
        // Holds for a path too, because a path property reports the same type as the string
        // property it is read back as.
        EXPECT_EQ(readBack->type(), c.property->type());
        EXPECT_EQ(readBack->name(), c.property->name());
        EXPECT_EQ(readBack->displayName(), c.property->displayName());
        // The printed form can be compared even where operator== cannot, so NaN and path cases
        // still have their value checked.
        EXPECT_EQ(readBack->str(), c.property->str());
        if (c.comparableValue) {
            EXPECT_TRUE(*readBack == *c.property);
        }
        EXPECT_EQ(propertyToByteArray(*readBack).toStdString(), c.json);
    }
}

// Looks at the limits and hints through the accessors, where the round trip above sees them only
// as text.
TEST(PropertyJsonFormTest, LimitsAndHintsComeBackIncludingNonFiniteValues)
{
    // The maximum is not given, so it is absent from the text and comes back as infinity. The
    // value, also infinity, therefore does not exceed it.
    const auto ratio = byteArrayToProperty(propertyToByteArray(FloatProperty(inf, "ratio", "", -1e300)));
    const auto& asFloat = dynamic_cast<const FloatProperty&>(*ratio);
    EXPECT_EQ(asFloat.value(), inf);
    EXPECT_EQ(asFloat.min(), -1e300);
    EXPECT_EQ(asFloat.max(), inf);

    // NaN compares unequal to everything, itself included, so std::isnan is needed in place of
    // EXPECT_EQ.
    const auto missing = byteArrayToProperty(propertyToByteArray(FloatProperty(nan, "ratio", "")));
    EXPECT_TRUE(std::isnan(dynamic_cast<const FloatProperty&>(*missing).value()));

    // The maximum is the default for distances and is not written; the reader has to put the same
    // constant back. The minimum 0 differs from the default and travels in the text.
    const auto pixel = byteArrayToProperty(propertyToByteArray(
        DistanceProperty(Distance(1e-6), "pixel", "", Distance(0), DistanceProperty::MAXIMUM_POSSIBLE_VALUE, "um")));
    const auto& asDistance = dynamic_cast<const DistanceProperty&>(*pixel);
    EXPECT_EQ(asDistance.displayHint(), "um");
    EXPECT_EQ(asDistance.min().count(), 0.0);
    EXPECT_EQ(asDistance.max(), DistanceProperty::MAXIMUM_POSSIBLE_VALUE);

    // Paths are written with type "string", so the reader cannot tell them from plain text. Code
    // that needs a path must convert the string value itself.
    const auto path = byteArrayToProperty(propertyToByteArray(PathProperty("/a/b c", "file", "")));
    EXPECT_EQ(dynamic_cast<const StringProperty&>(*path).value(), "/a/b c");
}

// The default minimum of an int is -2147483647, one above the smallest int, so the range is
// symmetric around zero. A document without "min" gets this limit.
TEST(PropertyJsonFormTest, IntReadWithoutMinimumGetsTheSymmetricLowerLimit)
{
    const auto read = byteArrayToProperty(bytes(R"({"type":"int","name":"n","displayname":"N","value":1})"));
    auto& frames = dynamic_cast<IntProperty&>(*read);
    EXPECT_EQ(frames.min(), -2147483647);
    EXPECT_TRUE(frames.displayHint().empty());
    // Unlike reading, setValue checks the limits at once. The smallest int, -2147483648, lies
    // exactly one below the minimum and is refused.
    EXPECT_EQ(messageOf([&] { frames.setValue(std::numeric_limits<int>::min()); }),
              "Value -2147483648 is less than minimum -2147483647 for property n");
}

// Shows where limits are enforced: reading accepts 12 with a maximum of 10, while validate() and
// the constructor refuse the same pair with the same message.
TEST(PropertyJsonFormTest, StoredValuesOutsideTheirLimitsAreReadAndOnlyValidateFails)
{
    const auto read = byteArrayToProperty(bytes(R"({"type":"int","name":"n","displayname":"","value":12,"max":10})"));
    // An empty display name in the document stays empty. Filling it in from the name happens when
    // a property is constructed with an empty one, not when it is read.
    EXPECT_EQ(read->displayName(), "");
    EXPECT_EQ(messageOf([&] { read->validate(); }), "Value 12 exceeds maximum 10 for property n");
    EXPECT_EQ(messageOf([] { IntProperty(12, "n", "", 0, 10); }), "Value 12 exceeds maximum 10 for property n");
}

// validate() on a group does not stop at the first failure. It visits the whole tree and throws
// one ValidationError that carries every failure in a single list.
TEST(PropertyJsonFormTest, NestedValidationGivesOneFlatListWithDottedPaths)
{
    // Four of the five leaves break a limit: gain 50 over 10, exposure -1.0 under 0.0, width 0
    // under 1 and interval 120.5 over 60.0. The bool has no limits and adds no error.
    const char* const document = R"({"type":"group","name":"acquisition","displayname":"","value":[
        {"type":"group","name":"camera","displayname":"","value":[
            {"type":"int","name":"gain","displayname":"","value":50,"min":0,"max":10},
            {"type":"float","name":"exposure","displayname":"","value":-1.0,"min":0.0},
            {"type":"group","name":"roi","displayname":"","value":[
                {"type":"int","name":"width","displayname":"","value":0,"min":1}]}]},
        {"type":"bool","name":"enabled","displayname":"","value":true},
        {"type":"duration","name":"interval","displayname":"","value":120.5,"max":60.0,"display_hint":"ms"}]})";
    const auto read = byteArrayToProperty(bytes(document));
    try {
        read->validate();
        // Reached only if validate() returns normally; without it the test would pass silently,
        // since all other checks sit in the catch block.
        ADD_FAILURE() << "no exception";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "Validation Errors");
        EXPECT_EQ(e.path(), "acquisition");
        // Errors follow document order, going down into a group before moving on to its next
        // sibling. The path names the enclosing group; the failing property itself appears in the
        // message. The "ms" hint also scales the numbers in the message: 120.5 seconds are shown
        // as 120500ms and the limit 60.0 as 60000ms.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"acquisition.camera", "Value 50 exceeds maximum 10 for property gain"},
            {"acquisition.camera", "Value -1.000000 is less than minimum 0.000000 for property exposure"},
            {"acquisition.camera.roi", "Value 0 is less than minimum 1 for property width"},
            {"acquisition", "Value 120500ms exceeds maximum 60000ms for property interval"},
        };
        // Stops the test on a size mismatch, so the loop below cannot index past the end of the
        // errors.
        ASSERT_EQ(e.errors().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(e.errors()[i].path(), expected[i].first);
            EXPECT_EQ(e.errors()[i].what(), expected[i].second);
            // No entry holds entries of its own, which is what makes the list flat: the failure in
            // roi sits beside those in camera, not inside them.
            EXPECT_TRUE(e.errors()[i].errors().empty());
        }
    }
}

// Separates two failures: text that does not parse gives "Invalid JSON", while parsed text with an
// unusable type gives the invalid data message.
TEST(PropertyJsonFormTest, ReadingErrors)
{
    const std::string invalidData = "Property can't be deserialized: invalid data.";
    // Type names are case-sensitive, so "Int" fails. "list" is refused as well, and so are a
    // missing and an empty type. One unknown child fails the whole group, even after a good
    // sibling. Empty input counts as text that does not parse.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"Int","name":"n","displayname":"N","value":1})", invalidData},
        {R"({"type":"list","name":"n","displayname":"N","value":[]})", invalidData},
        {R"({"name":"n","displayname":"N","value":1})", invalidData},
        {R"({"type":"","name":"n","displayname":"N","value":1})", invalidData},
        {R"({"type":"group","name":"g","displayname":"","value":[{"type":"int","name":"a","displayname":"","value":1},)"
         R"({"type":"vector","name":"b","displayname":"","value":1}]})",
         invalidData},
        {"[1,2", "Invalid JSON"},
        {R"({"type":"int","name":"n")", "Invalid JSON"},
        {"", "Invalid JSON"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(messageOf([&] { byteArrayToProperty(bytes(text.c_str())); }), message);
    }
    // Checks the exception class, which the message comparison above does not show. The unknown
    // type sits in a child, so the error has to leave the nested read unchanged in type.
    EXPECT_THROW(byteArrayToProperty(bytes(R"({"type":"group","name":"g","value":[{"type":"x"}]})")), ValidationError);
    EXPECT_THROW(parseFromString("{1}"), std::runtime_error);
}

// These documents parse and, apart from the last, name a known type, but a value has the wrong
// JSON kind or range. The exception of the JSON library passes through the reader without being
// wrapped.
TEST(PropertyJsonFormTest, WrongJsonKindsFailWithTheJsonLibraryError)
{
    // Text is not converted to an int or bool, and 1e12 does not fit an int. A group needs an
    // array of objects, so both an object and an array holding the number 3 fail. The last case
    // has an array at the root, where an object is needed.
    const std::vector<std::string> cases = {
        R"({"type":"int","name":"n","displayname":"","value":"3"})",
        R"({"type":"bool","name":"n","displayname":"","value":"yes"})",
        R"({"type":"int","name":"n","displayname":"","value":1e12})",
        R"({"type":"float","name":"n","displayname":"","value":[1]})",
        R"({"type":"group","name":"g","displayname":"","value":{"a":1}})",
        R"({"type":"group","name":"g","displayname":"","value":[3]})",
        R"(["type"])",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(byteArrayToProperty(bytes(text.c_str())), Json::LogicError);
    }
}

// Member order is free, unknown members are ignored, and absent members fall back to empty or zero
// values. Only the type is indispensable, as the error cases above show.
TEST(PropertyJsonFormTest, ReadingIsLenientAboutMembers)
{
    const auto reordered = byteArrayToProperty(
        bytes(R"({"value":[{"value":4,"comment":"extra","type":"int","displayname":"Y","name":"y"},)"
              R"({"name":"x","type":"int","displayname":"X","value":3}],"type":"group","name":"position",)"
              R"("displayname":"Position","comment":{"nested":[1,2]}})"));
    const auto& group = dynamic_cast<const GroupProperty&>(*reordered);
    // Child order is that of the array, unlike member order, which carries no meaning. With y
    // stored first, the result prints y=4 before x=3.
    EXPECT_EQ(group.str(), "position=[y=4,x=3]");

    const auto noValue = byteArrayToProperty(bytes(R"({"type":"group","name":"g"})"));
    EXPECT_TRUE(dynamic_cast<const GroupProperty&>(*noValue).value().empty());
    EXPECT_EQ(noValue->displayName(), "");

    // A missing value reads as 0, and the name is taken as it stands, even with a leading digit.
    const auto bareInt = byteArrayToProperty(bytes(R"({"type":"int","name":"2bad"})"));
    EXPECT_EQ(bareInt->str(), "2bad=0");
    // A null value becomes empty text and the missing name an empty name, so only the "=" between
    // them is printed.
    const auto bareText = byteArrayToProperty(bytes(R"({"type":"string","value":null})"));
    EXPECT_EQ(bareText->str(), "=");
    // Month 13 does not raise an error: the value becomes not_a_date_time, and validate() accepts
    // it. Callers that need a real date have to test for this themselves.
    const auto badDate = byteArrayToProperty(bytes(R"({"type":"date","name":"d","value":"2023-13-07T15:17:19Z"})"));
    EXPECT_TRUE(dynamic_cast<const DateProperty&>(*badDate).value().is_not_a_date_time());
    EXPECT_NO_THROW(badDate->validate());
}

// The text does not record the derived class. A reader gets a plain GroupProperty and has to pass
// it to the constructor of the class it expects.
TEST(PropertyJsonFormTest, DerivedGroupsComeBackAsPlainGroupsAndRebuild)
{
    const Size2DProperty size(Distance(1e-3), Distance(2e-3), "size", "");
    const auto readSize = byteArrayToProperty(propertyToByteArray(size));
    const auto& sizeGroup = dynamic_cast<const GroupProperty&>(*readSize);
    // typeid on the reference gives the dynamic type, so this rules out a class derived from
    // GroupProperty, which the cast above would also accept.
    EXPECT_EQ(typeid(sizeGroup), typeid(GroupProperty));
    EXPECT_TRUE(Size2DProperty(sizeGroup) == size);

    const Dim2DProperty dim(3, 4, "dims", "", 0, 100);
    const auto readDim = byteArrayToProperty(propertyToByteArray(dim));
    // The limits 0 and 100 are passed again on rebuilding, so the result equals the original,
    // which was built with the same limits.
    EXPECT_TRUE(Dim2DProperty(dynamic_cast<const GroupProperty&>(*readDim), 0, 100) == dim);

    // Both elements have the name "dims". They must stay apart by position, since a lookup by name
    // could not tell them from each other.
    const ListProperty<Dim2DProperty> list({Dim2DProperty(3, 4, "dims", ""), Dim2DProperty(5, 6, "dims", "")}, "all",
                                           "");
    const auto readList = byteArrayToProperty(propertyToByteArray(list));
    const ListProperty<Dim2DProperty> rebuilt(dynamic_cast<const GroupProperty&>(*readList));
    EXPECT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[1].y().value(), 6);
    EXPECT_EQ(propertyToByteArray(rebuilt), propertyToByteArray(list));
}

// The version has no member of its own in the JSON: it is appended behind the given children as an
// int named "version" with minimum 0. versionOf finds it again in the plain group that reading
// returns.
TEST(PropertyJsonFormTest, VersionTravelsAsTheLastChild)
{
    const VersionedGroupProperty record(
        3, {std::make_shared<IntProperty>(1, "a", ""), std::make_shared<IntProperty>(2, "b", "")}, "record", "");
    const std::string json = propertyToByteArray(record).toStdString();
    EXPECT_EQ(json, R"({"displayname":"Record","name":"record","type":"group","value":[)"
                    R"({"displayname":"A","name":"a","type":"int","value":1},)"
                    R"({"displayname":"B","name":"b","type":"int","value":2},)"
                    R"({"displayname":"Version","min":0,"name":"version","type":"int","value":3}]})");
    const auto read = byteArrayToProperty(QByteArray::fromStdString(json));
    EXPECT_EQ(VersionedGroupProperty::versionOf(dynamic_cast<const GroupProperty&>(*read)), 3u);
}

} // namespace
} // namespace zv
