/*
 * The tests reach the JSON layer from three sides: the root reader and writer of a serializer,
 * parseFromString and writeToString on plain jsoncpp values, and the functions that turn
 * properties into bytes or files and back. Written text is often compared whole, so the order of
 * members (by key) and the absence of blanks are part of what is fixed. The file tests also look
 * at the folder afterwards, because a write goes through a temporary file that must be gone
 * whether the write worked or not.
 */
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>
#include <json/value.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sys/resource.h>

namespace zv {
namespace {

// Exposes the protected reader and writer of the root, as the property code sees them.
class RootAccess : public JsonSerializer
{
public:
    using JsonSerializer::JsonSerializer;
    using JsonSerializer::reader;
    using JsonSerializer::writer;
};

std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; the tests compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The record has to outgrow the 1000 bytes allowed in the failed-write test. A single int property
// takes about 50 bytes as text, so 100 leaves come to some 5000.
GroupProperty bigRecord(int leaves)
{
    GroupProperty::Children children;
    for (int i = 0; i < leaves; ++i)
        children.push_back(std::make_shared<NumericProperty<int>>(i, "leaf_" + std::to_string(i), ""));
    return GroupProperty(children, "big", "");
}

TEST(JsonSerializerTest, ReaderDefaultsForMissingAndNullMembers)
{
    const RootAccess serializer(std::string(R"({"nothing":null,"n":5,"list":[{"a":1},{"a":2},{"a":3}],"s":7})"));
    const SerializationReader& reader = serializer.reader();
    // NaN stands for a number that is not there. It is unequal to itself, so isnan is needed where
    // the other defaults use EXPECT_EQ.
    EXPECT_TRUE(std::isnan(reader.readDouble("missing")));
    EXPECT_TRUE(std::isnan(reader.readDouble("nothing")));
    EXPECT_EQ(reader.readInt("missing"), 0);
    EXPECT_EQ(reader.readString("missing"), "");
    EXPECT_FALSE(reader.readBool("missing"));
    // A null member is present for has(), though it reads like a missing one.
    EXPECT_TRUE(reader.has("nothing"));
    EXPECT_FALSE(reader.has("missing"));
    EXPECT_EQ(reader.readDouble("n"), 5.0);
    EXPECT_EQ(reader.readString("n"), "5");
    EXPECT_TRUE(reader.readBool("n"));

    // serializeList gives a function that yields the next element on each call and nullptr after
    // the last. A missing member, or one that is no list such as "s" with its 7, is at its end
    // from the first call.
    auto none = reader.serializeList("missing");
    EXPECT_EQ(none(), nullptr);
    EXPECT_EQ(reader.serializeList("s")(), nullptr);

    auto next = reader.serializeList("list");
    for (int i = 1; i <= 3; ++i) {
        const auto element = next();
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->readInt("a"), i);
    }
    EXPECT_EQ(next(), nullptr);
    // Asking again after the end must stay at the end, not start over.
    EXPECT_EQ(next(), nullptr);

    // A root that is a plain number has no members, and reading one throws jsoncpp's own error. An
    // empty serializer differs: its root is null, which gives the defaults.
    const RootAccess scalar(std::string("3"));
    EXPECT_FALSE(scalar.reader().has("a"));
    EXPECT_THROW(scalar.reader().readInt("a"), Json::LogicError);
    const RootAccess empty;
    EXPECT_EQ(empty.reader().readInt("a"), 0);
}

TEST(JsonSerializerTest, WriterReplacesMembersAndListsStartEmpty)
{
    RootAccess serializer;
    // The root stays null until something is written; the first write makes it an object.
    EXPECT_EQ(serializer.toByteArray(), QByteArray("null"));
    SerializationWriter& writer = serializer.writer();
    writer.writeInt("b", 1);
    writer.writeInt("b", 2);
    writer.writeString("a", "x");
    auto first = writer.serializeList("list");
    first()->writeInt("old", 1);
    // Asking for the same list again drops the earlier elements, so "old" must not appear in the
    // result.
    auto second = writer.serializeList("list");
    // Both elements are fetched before either is filled: the first must stay usable after the list
    // has grown by the second.
    auto e1 = second();
    auto e2 = second();
    e1->writeBool("t", true);
    // JSON has no NaN. It is written as null, which readDouble turns back into NaN.
    e2->writeDouble("d", std::nan(""));
    EXPECT_EQ(serializer.toByteArray(), QByteArray(R"({"a":"x","b":2,"list":[{"t":true},{"d":null}]})"));
}

TEST(JsonSerializerTest, MalformedTextLeavesNoSerializer)
{
    EXPECT_THROW(JsonSerializer(std::string("{\"a\":")), std::runtime_error);
    EXPECT_THROW(JsonSerializer(QByteArray("[1,2")), std::runtime_error);
    // Nesting beyond jsoncpp's stack limit made it throw its own exception instead of failing.
    for (const std::string& text :
         {std::string("[1,2"), std::string(1100, '['), std::string(1100, '[') + "1" + std::string(1100, ']')}) {
        // The longest text has 2201 characters, so the trace shows only its beginning.
        SCOPED_TRACE(text.substr(0, 16));
        try {
            // jsoncpp's exceptions derive from std::exception but not from std::runtime_error, so
            // one that got out would miss the handler below and fail the test.
            parseFromString(text);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid JSON");
        }
    }
}

TEST(JsonSerializerTest, OverflowingLiteralsReadBackAsInfinities)
{
    // The same digits stand inside a string, where they must stay text, and as numbers, where they
    // exceed the range of a double. The last value is too small instead and becomes minus zero,
    // which equals 0.0; its sign shows only in the written text.
    const Json::Value root = parseFromString(R"({"s":"1e+9999 \"2e999\"","v":[1e+9999,-1e+9999,1e308,-0.5e-400]})");
    EXPECT_EQ(root["s"].asString(), "1e+9999 \"2e999\"");
    EXPECT_EQ(root["v"][0].asDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(root["v"][1].asDouble(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(root["v"][2].asDouble(), 1e308);
    EXPECT_EQ(root["v"][3].asDouble(), 0.0);
    // Infinities go out as 1e+9999, valid JSON that overflows again on reading, so the round trip
    // keeps them.
    EXPECT_EQ(writeToString(root, false), R"({"s":"1e+9999 \"2e999\"","v":[1e+9999,-1e+9999,1e+308,-0.0]})");
    // Accepting overflowing literals must not loosen the grammar: a missing comma and a bare word
    // are still refused.
    EXPECT_THROW(parseFromString("[1e+9999 2]"), std::runtime_error);
    EXPECT_THROW(parseFromString("[Infinity]"), std::runtime_error);
}

TEST(JsonSerializerTest, OnlyKeysThatAreValidUtf8AreWritten)
{
    const struct
    {
        std::string label;
        std::string key;
        // The limit is tested from both sides: F4 8F BF BF encodes U+10FFFF, and F4 90 80 80 would
        // be U+110000.
        bool valid;
    } cases[] = {
        {"ASCII", "name", true},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"noncharacter", "\xEF\xBF\xBF", true},
        {"largest code point", "\xF4\x8F\xBF\xBF", true},
        {"stray continuation byte", "a\x80", false},
        {"byte FF", "\xFF", false},
        {"truncated sequence", "a\xC3", false},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value document(Json::objectValue);
        document["outer"][c.key] = 1;
        if (c.valid) {
            const Json::Value readBack = parseFromString(writeToString(document, false));
            EXPECT_EQ(readBack["outer"].getMemberNames(), std::vector<std::string>{c.key});
            continue;
        }
        test::LogCapture log;
        EXPECT_THROW(writeToString(document, true), RuntimeError);
        // The text is compared only up to the key, whose escaped form differs from case to case.
        EXPECT_TRUE(log.contains("Cannot write JSON: the key 'outer/", spdlog::level::err));
    }
}

TEST(JsonSerializerTest, MessagesNameTheWholePathThroughObjectsAndArrays)
{
    Json::Value document(Json::objectValue);
    document["list"][0]["fine"] = "ok";
    document["list"][1]["text"] = "x\xFF";
    document["list"][1]["n"] = 7;
    {
        test::LogCapture log;
        // A bad value only causes a warning, so this call returns; the bad key further down makes
        // the same function throw.
        writeToString(document, false);
        EXPECT_EQ(log.matching("is not valid UTF-8").size(), 1u);
        EXPECT_TRUE(log.contains("The value of 'list[1]/text' is not valid UTF-8", spdlog::level::warn));
    }
    Json::Value array(Json::arrayValue);
    array.append(1);
    array.append(Json::Value(Json::objectValue));
    array[1]["k\xFE"] = 2;
    test::LogCapture log;
    try {
        writeToString(array, false);
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& error) {
        // With an array as root the path begins with an index, and the bad byte is spelled out as
        // \xFE, so the message itself stays readable text.
        EXPECT_EQ(std::string(error.what()), "Cannot write JSON: the key '[1]/k\\xFE' is not valid UTF-8");
    }
}

TEST(JsonSerializerTest, PropertyTextThatIsNotUtf8IsWrittenWithOneWarning)
{
    // Property texts are values in the document: they keep jsoncpp's replacement, logged.
    const SimpleProperty<std::string> property("x\xFF", "text", "");
    test::LogCapture log;
    const QByteArray bytes = propertyToByteArray(property);
    EXPECT_EQ(log.matching("is not valid UTF-8").size(), 1u);
    EXPECT_TRUE(log.contains("The value of 'value' is not valid UTF-8", spdlog::level::warn));
    // The byte FF comes back as EF BF BD, the replacement character U+FFFD.
    EXPECT_EQ(byteArrayToProperty(bytes)->str(), "text=x\xEF\xBF\xBD");
}

TEST(JsonSerializerTest, PropertyToFileReplacesALongerFile)
{
    const test::TemporaryDir dir;
    // 4096 bytes give way to 53. Writing over the old content without cutting it off would leave a
    // tail of x.
    const auto file = dir.writeFile("record.json", std::string(4096, 'x'));
    const NumericProperty<int> value(3, "x", "X");
    propertyToFile(value, boost::filesystem::path(file.string()));
    EXPECT_EQ(test::readFile(file), R"({"displayname":"X","name":"x","type":"int","value":3})");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"record.json"});

    // The new content replaces the file, yet the mode of the old one, here 0600, has to survive.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    propertyToFile(NumericProperty<int>(4, "x", "X"), boost::filesystem::path(file.string()));
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(byteArrayToProperty(QByteArray::fromStdString(test::readFile(file)))->str(), "x=4");

    const auto fresh = dir / "new.json";
    propertyToFile(value, boost::filesystem::path(fresh.string()));
    EXPECT_EQ(byteArrayToProperty(QByteArray::fromStdString(test::readFile(fresh)))->str(), "x=3");
}

TEST(JsonSerializerTest, PropertyToFileReportsAFolderThatCannotBeWritten)
{
    const test::TemporaryDir dir;
    const auto file = dir / "missing" / "record.json";
    EXPECT_THROW(propertyToFile(NumericProperty<int>(3, "x", ""), boost::filesystem::path(file.string())),
                 std::runtime_error);
    EXPECT_TRUE(folderEntries(dir.path()).empty());

    // A folder in the way of the file: the complete temporary file cannot take its place.
    std::filesystem::create_directory(dir / "taken.json");
    try {
        propertyToFile(NumericProperty<int>(3, "x", ""), boost::filesystem::path((dir / "taken.json").string()));
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
        // rfind with position 0 matches only at the start of the text. What follows the path is
        // left open here and printed if the check fails.
        EXPECT_EQ(std::string(e.what()).rfind("Could not write file: " + (dir / "taken.json").string(), 0), 0u)
            << e.what();
    }
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"taken.json"});
}

// A short write must not replace the old file with a truncated one. The file-size limit makes
// the write fail even for root; it runs in a process of its own so that the limit stays there.
TEST(JsonSerializerTest, FailedWriteThrowsWithThePathAndKeepsTheOldFile)
{
    if (!test::inFreshProcess())
        return;
    const test::TemporaryDir dir;
    const std::string old = R"({"displayname":"Old","name":"old","type":"int","value":1})";
    const auto file = dir.writeFile("record.json", old);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that the code can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto write = [&] { propertyToFile(bigRecord(100), boost::filesystem::path(file.string())); };
    EXPECT_EQ(test::messageOf<RuntimeError>(write), "Could not write file: " + file.string());
    EXPECT_EQ(test::readFile(file), old);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"record.json"});
}

} // namespace
} // namespace zv
