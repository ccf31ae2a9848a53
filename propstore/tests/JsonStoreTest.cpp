#include "TestRecords.h"
#include "TestStores.h"

#include <propstore/PropertyToJson.h>

#include <foundation/PathUtils.h>
#include <properties/SimpleProperty.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <sstream>

namespace zv {
namespace {

using namespace zv::property;
using namespace zv::property::test;

std::string writeText(const IKeyValueStore& store, bool withMeta)
{
    std::ostringstream stream;
    store.write(stream, withMeta);
    return stream.str();
}

TEST(JsonStoreTest, NewStoreWritesTheEnvelopeFromVersion171)
{
    EXPECT_EQ(JsonStore(VersionNumber(1, 7, 1, 0)).toString(), "{\"data\":null,\"meta\":{\"version\":\"1.7.1.0\"}}");
    EXPECT_EQ(JsonStore(VersionNumber(2, 0, 0, 3)).toString(), "{\"data\":null,\"meta\":{\"version\":\"2.0.0.3\"}}");
    EXPECT_EQ(JsonStore(VersionNumber(1, 7, 0, 0)).toString(), "null");
    EXPECT_EQ(JsonStore(VersionNumber(1, 7, 0, 99)).toString(), "null");

    JsonStore store(VersionNumber(1, 7, 1, 0));
    ASSERT_TRUE(store.setString("name", "x"));
    EXPECT_EQ(writeText(store, false), "{\"name\":\"x\"}");
    EXPECT_EQ(writeText(store, true), "{\"data\":{\"name\":\"x\"},\"meta\":{\"version\":\"1.7.1.0\"}}");
}

TEST(JsonStoreTest, EnvelopeVersionWithLeadingVIsRead)
{
    JsonStore store(STORE_VERSION);
    store.read("{\"data\":{\"name\":\"n\"},\"meta\":{\"version\":\"v2.3.4\"}}");
    EXPECT_EQ(store.version(), VersionNumber(2, 3, 4, 0));
    std::string name;
    ASSERT_TRUE(store.getString("name", name));
    EXPECT_EQ(name, "n");
}

TEST(JsonStoreTest, UnreadableVersionFallsBackAndKeepsTheWholeDocument)
{
    struct Case
    {
        std::string label;
        std::string version;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"letters", "\"abc\"", "Invalid version string abc, falling back to 1.7.0"},
        {"number", "5", "Invalid version string 5, falling back to 1.7.0"},
        {"too large", "\"1.2.99999999999\"", "Invalid version string 1.2.99999999999, falling back to 1.7.0"},
        {"object", "{}", "Invalid version string , falling back to 1.7.0"},
        // Once a stack overflow in the version reader.
        {"long digit run", "\"1.2." + std::string(30000, '9') + "\"",
         "Invalid version string 1.2." + std::string(30000, '9') + ", falling back to 1.7.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        JsonStore store(STORE_VERSION);
        zv::test::LogCapture log;
        store.read("{\"data\":{\"name\":\"n\"},\"meta\":{\"version\":" + c.version + "}}");
        EXPECT_EQ(store.version(), VersionNumber(1, 7, 0, 0));
        EXPECT_TRUE(log.contains(c.logged, spdlog::level::warn));
        std::string name;
        EXPECT_FALSE(store.getString("name", name));
        EXPECT_FALSE(store.isNull("data"));
    }
}

TEST(JsonStoreTest, DocumentsWithoutUsableMetaAreBare)
{
    const std::vector<std::string> documents = {
        "{\"name\":\"n\",\"value\":1}",
        "{\"data\":{},\"meta\":{\"version\":null}}",
        "{\"data\":{},\"meta\":{}}",
        "{\"data\":{},\"meta\":3}",
        "[1,2]",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        JsonStore store(STORE_VERSION);
        zv::test::LogCapture log;
        store.read(text);
        EXPECT_EQ(store.version(), VersionNumber(1, 7, 0, 0));
        EXPECT_EQ(writeText(store, false), zv::writeToString(zv::parseFromString(text), false));
        EXPECT_TRUE(log.matching("Invalid version string").empty());
    }
}

TEST(JsonStoreTest, BarePropertyNodeDeserialises)
{
    JsonStore store(STORE_VERSION);
    store.read("{\"displayname\":\"Count\",\"name\":\"count\",\"type\":\"int\",\"value\":17}");
    EXPECT_EQ(store.version(), VersionNumber(1, 7, 0, 0));
    Int64Property count("count", 0);
    EXPECT_TRUE(count.deserialise(store));
    EXPECT_EQ(count.value(), 17);
}

TEST(JsonStoreTest, TextThatIsNotJsonThrowsAndLeavesTheStoreAlone)
{
    JsonStore store(VersionNumber(2, 0, 0, 0));
    store.read("{\"data\":{\"name\":\"kept\"},\"meta\":{\"version\":\"2.1.0.0\"}}");
    // Nesting beyond jsoncpp's stack limit made it throw its own exception instead of failing.
    const std::vector<std::string> texts = {"not json", "{\"name\":", "", "[1,", std::string(1100, '[')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 16));
        zv::test::LogCapture log;
        try {
            store.read(text);
            FAIL() << "no exception";
        } catch (const RuntimeError& error) {
            EXPECT_STREQ(error.what(), "Invalid JSON");
        }
        EXPECT_TRUE(log.contains("JsonStore:", spdlog::level::err));
        EXPECT_TRUE(log.contains("Invalid JSON", spdlog::level::err));
        EXPECT_EQ(store.version(), VersionNumber(2, 1, 0, 0));
        std::string name;
        ASSERT_TRUE(store.getString("name", name));
        EXPECT_EQ(name, "kept");
    }
}

TEST(JsonStoreTest, MembersReadAndWrite)
{
    JsonStore store(STORE_VERSION);
    std::int64_t number = 9;
    EXPECT_FALSE(store.getInt64("missing", number));
    EXPECT_EQ(number, 9);
    EXPECT_TRUE(store.isNull("missing"));
    EXPECT_EQ(writeText(store, false), "null");

    EXPECT_TRUE(store.setInt64("x", 1));
    EXPECT_TRUE(store.setString("x", "two"));
    std::string text;
    ASSERT_TRUE(store.getString("x", text));
    EXPECT_EQ(text, "two");
    ASSERT_TRUE(store.setNull("x"));
    text = "unchanged";
    EXPECT_FALSE(store.getString("x", text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(store.isNull("x"));

    store.clear();
    EXPECT_EQ(writeText(store, false), "{}");
    EXPECT_EQ(store.version(), STORE_VERSION);
}

TEST(JsonStoreTest, KeysThatAreNotUtf8AreRefusedAndNothingIsWritten)
{
    // Written, both keys would become "k\uFFFD" and be read back as one member.
    JsonStore store(STORE_VERSION);
    ASSERT_TRUE(store.setInt64("k\xFE", 1));
    ASSERT_TRUE(store.setInt64("k\xFF", 2));
    for (const bool withMeta : {false, true}) {
        SCOPED_TRACE(withMeta);
        zv::test::LogCapture log;
        std::ostringstream stream;
        try {
            store.write(stream, withMeta);
            ADD_FAILURE() << "no exception";
        } catch (const RuntimeError& error) {
            const std::string key = withMeta ? "data/k\\xFE" : "k\\xFE";
            EXPECT_EQ(std::string(error.what()), "Cannot write JSON: the key '" + key + "' is not valid UTF-8");
            EXPECT_TRUE(log.contains(error.what(), spdlog::level::err));
        }
        EXPECT_EQ(stream.str(), "");
    }
}

// Read, such a key could never be written back: the store could then never be saved again. It is
// refused on reading, named by its path, and the store stays as it was.
TEST(JsonStoreTest, KeysThatAreNotUtf8AreRefusedOnReadingAndLeaveTheStoreAlone)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"\xFF\":2}", "\\xFF"},
        {"{\"a\":{\"ok\":1,\"k\xFE\":1}}", "a/k\\xFE"},
        {"{\"list\":[1,{\"\xC3\":1}]}", "list[1]/\\xC3"},
        {"{\"data\":{\"\xE2\x82\":1},\"meta\":{\"version\":\"2.2.0.0\"}}", "data/\\xE2\\x82"},
    };
    for (const auto& [text, key] : cases) {
        SCOPED_TRACE(key);
        JsonStore store(VersionNumber(2, 0, 0, 0));
        store.read("{\"data\":{\"name\":\"kept\"},\"meta\":{\"version\":\"2.1.0.0\"}}");
        zv::test::LogCapture log;
        try {
            store.read(text);
            ADD_FAILURE() << "no exception";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(std::string(error.what()), "Invalid JSON: the key '" + key + "' is not valid UTF-8");
            EXPECT_TRUE(log.contains(error.what(), spdlog::level::err));
        }
        EXPECT_EQ(store.version(), VersionNumber(2, 1, 0, 0));
        std::string name;
        ASSERT_TRUE(store.getString("name", name));
        EXPECT_EQ(name, "kept");
        EXPECT_EQ(writeText(store, false), "{\"name\":\"kept\"}");
    }
    // Keys and values of well-formed UTF-8, and values that are not, are read.
    JsonStore store(STORE_VERSION);
    store.read("{\"\xC3\xA9t\xC3\xA9\":\"a\xFF\"}");
    std::string value;
    ASSERT_TRUE(store.getString("\xC3\xA9t\xC3\xA9", value));
    EXPECT_EQ(value, "a\xFF");
}

TEST(JsonStoreTest, ValuesThatAreNotUtf8AreWrittenWithAWarningNamingTheKey)
{
    JsonStore store(STORE_VERSION);
    ASSERT_TRUE(store.setString("bad", "a\xFF"
                                       "b"));
    ASSERT_TRUE(store.setString("good", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    zv::test::LogCapture log;
    const std::string text = writeText(store, false);
    EXPECT_EQ(log.matching("is not valid UTF-8").size(), 1u);
    EXPECT_TRUE(log.contains("The value of 'bad' is not valid UTF-8", spdlog::level::warn));
    JsonStore readBack(STORE_VERSION);
    readBack.read(text);
    std::string good;
    ASSERT_TRUE(readBack.getString("good", good));
    EXPECT_EQ(good, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    std::string bad;
    ASSERT_TRUE(readBack.getString("bad", bad));
    EXPECT_EQ(bad, "a\xEF\xBF\xBD"
                   "b");
}

TEST(JsonStoreTest, ResizeKeepsElementsAndAddsNulls)
{
    JsonStore store(STORE_VERSION);
    store.resizeList(1);
    ASSERT_TRUE(store.listItem(0)->setBool("flag", true));
    store.resizeList(3);
    EXPECT_EQ(store.listSize(), 3u);
    EXPECT_EQ(writeText(store, false), "{\"value\":[{\"flag\":true},null,null]}");
    EXPECT_EQ(store.listItem(3), nullptr);
    EXPECT_EQ(std::as_const(store).listItem(3), nullptr);
    EXPECT_EQ(store.listItem(1)->version(), STORE_VERSION);
}

TEST(JsonStoreTest, ValueThatIsNoArrayIsNoList)
{
    JsonStore store(STORE_VERSION);
    store.read("{\"value\":{\"a\":1,\"b\":2}}");
    EXPECT_EQ(store.listSize(), 0u);
    EXPECT_EQ(store.listItem(0), nullptr);
    EXPECT_TRUE(store.begin() == store.end());
}

// A stored file whose values have the wrong JSON kind is reported with this library's error.
TEST(JsonStoreTest, ValuesOfTheWrongKindGiveTheLibrarysError)
{
    struct Case
    {
        std::string label;
        std::string document;
        std::function<bool(const IKeyValueStore&)> read;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"text for a number", "{\"value\":\"abc\"}",
         [](const IKeyValueStore& store) { return DoubleProperty("d", 0.0).deserialise(store); },
         "Cannot read 'value': Value is not convertible to double."},
        {"text for an integer", "{\"value\":\"12\"}",
         [](const IKeyValueStore& store) { return Int64Property("i", 0).deserialise(store); },
         "Cannot read 'value': Value is not convertible to Int64."},
        {"number too large for an integer", "{\"value\":1e30}",
         [](const IKeyValueStore& store) { return Int64Property("i", 0).deserialise(store); },
         "Cannot read 'value': double out of Int64 range"},
        {"text for a flag", "{\"value\":\"yes\"}",
         [](const IKeyValueStore& store) { return BoolProperty("b", false).deserialise(store); },
         "Cannot read 'value': Value is not convertible to bool."},
        {"object for a text", "{\"value\":{}}",
         [](const IKeyValueStore& store) { return StringProperty("s", "").deserialise(store); },
         "Cannot read 'value': Type is not convertible to string"},
        {"child that is no object", "{\"value\":[\"abc\",1,2]}",
         [](const IKeyValueStore& store) { return Sample().deserialise(store); },
         "Cannot read 'value': the node is not an object"},
        {"version of the wrong kind", "{\"version\":\"three\"}",
         [](const IKeyValueStore& store) { return Empty().deserialise(store); },
         "Cannot read 'version': Value is not convertible to Int64."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        JsonStore store(STORE_VERSION);
        store.read(c.document);
        zv::test::LogCapture log;
        try {
            c.read(store);
            FAIL() << "no exception";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_TRUE(log.contains(c.message, spdlog::level::err));
    }
}

TEST(JsonStoreTest, WritingIntoANodeOfTheWrongKindGivesTheLibrarysError)
{
    JsonStore store(STORE_VERSION);
    store.read("[1,2,3]");
    EXPECT_THROW((void)store.setString("name", "x"), RuntimeError);
    store.read("{\"value\":\"text\"}");
    EXPECT_THROW(store.resizeList(2), RuntimeError);
}

TEST(JsonStoreTest, FirstGenerationPropertyIsTheWholeNode)
{
    const zv::SimpleProperty<std::string> original("first generation", "legacy", "Legacy");
    JsonSerializer source;
    source.serialize(original);
    JsonStore store(STORE_VERSION);
    ASSERT_TRUE(store.writeSerialized("ignored", source));
    EXPECT_EQ(writeText(store, false), source.toByteArray().toStdString());

    JsonSerializer target;
    ASSERT_TRUE(store.readSerialized("also ignored", target));
    EXPECT_TRUE(*target.deserialize() == original);
}

TEST(JsonStoreTest, RecordWrittenWithPropertyToJsonReadsBackEqual)
{
    Catalogue written;
    written.title() = std::string("plate");
    written.samples().resize(2);
    written.samples()[0].label() = std::string("a");
    written.samples()[1].count() = std::int64_t(5);
    const std::string text = propertyToJson(written, true);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("\"meta\":{\"version\":\"" + VersionNumber::currentVersion.str(false) + "\"}"),
              std::string::npos);

    JsonStore store(VersionNumber(0, 0, 0, 0));
    store.read(text);
    EXPECT_EQ(store.version(), VersionNumber::currentVersion);
    Catalogue read;
    EXPECT_TRUE(read.deserialise(store));
    EXPECT_TRUE(read == written);
    EXPECT_EQ(read.version(), 2);
    EXPECT_EQ(propertyToJson(read, false), propertyToJson(written, false));
}

TEST(JsonStoreTest, PropertyToJsonReplacesTheFile)
{
    zv::test::TemporaryDir folder;
    const auto target = folder.writeFile("sample.json", "old content");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const StringProperty property("label", "new");
    ASSERT_TRUE(propertyToJson(property, pathFromString(target.string()), true));
    EXPECT_EQ(zv::test::readFile(target), propertyToJson(property, true));
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(JsonStoreTest, PropertyToJsonReportsFailuresAndLeavesNothingBehind)
{
    zv::test::TemporaryDir folder;
    const StringProperty property("label", "new");
    zv::test::LogCapture log;
    EXPECT_FALSE(propertyToJson(property, pathFromString((folder / "missing" / "a.json").string()), true));

    // A folder in the way: the rename over it fails.
    std::filesystem::create_directory(folder / "taken");
    folder.writeFile("taken/inside", "x");
    EXPECT_FALSE(propertyToJson(property, pathFromString((folder / "taken").string()), true));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    EXPECT_TRUE(log.contains("Could not write", spdlog::level::err));
}

// The text cannot be written completely (file size limit): the old file stays as it was.
TEST(JsonStoreTest, PropertyToJsonKeepsTheOldFileWhenTheTextCannotBeWritten)
{
    // The limit stays in a process of its own.
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir folder;
    const std::string oldContent = "{\"old\":\"content that must survive\"}";
    const auto target = folder.writeFile("sample.json", oldContent);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const StringProperty property("label", std::string(4096, 'x'));
    EXPECT_FALSE(propertyToJson(property, pathFromString(target.string()), true));
    EXPECT_EQ(zv::test::readFile(target), oldContent);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

} // namespace
} // namespace zv
