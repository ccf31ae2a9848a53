#include "TestStores.h"

#include <propstore/KeyValueStoreFactory.h>

#include <properties/SimpleProperty.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <sstream>

namespace zv {
namespace {

using namespace zv::property::test;

TEST(InMemoryStoreTest, MembersAreWrittenOnce)
{
    InMemoryStore store(STORE_VERSION);
    zv::test::LogCapture log;
    EXPECT_TRUE(store.setString("name", "first"));
    EXPECT_FALSE(store.setString("name", "second"));
    EXPECT_TRUE(log.contains("Key 'name' already exists", spdlog::level::warn));
    std::string name;
    ASSERT_TRUE(store.getString("name", name));
    EXPECT_EQ(name, "first");
    EXPECT_FALSE(store.setNull("name"));
}

TEST(InMemoryStoreTest, ReadsOfAnotherKindFailAndLeaveTheOutputAlone)
{
    InMemoryStore store(STORE_VERSION);
    ASSERT_TRUE(store.setDouble("x", 2.5));
    zv::test::LogCapture log;
    EXPECT_FALSE(store.setInt64("x", 3));
    EXPECT_TRUE(log.contains("Key 'x' already exists", spdlog::level::warn));

    std::int64_t integer = 42;
    EXPECT_FALSE(store.getInt64("x", integer));
    EXPECT_EQ(integer, 42);
    EXPECT_TRUE(log.contains("Key 'x' is not of proper type", spdlog::level::warn));
    bool flag = true;
    EXPECT_FALSE(store.getBool("x", flag));
    EXPECT_TRUE(flag);
    std::string text = "kept";
    EXPECT_FALSE(store.getString("x", text));
    EXPECT_EQ(text, "kept");
    double number = 0.0;
    EXPECT_TRUE(store.getDouble("x", number));
    EXPECT_EQ(number, 2.5);
}

TEST(InMemoryStoreTest, MissingKeysAreWarnedAbout)
{
    InMemoryStore store(STORE_VERSION);
    zv::test::LogCapture log;
    double number = 7.0;
    EXPECT_FALSE(store.getDouble("missing", number));
    EXPECT_EQ(number, 7.0);
    EXPECT_TRUE(log.contains("Cannot find key 'missing'", spdlog::level::warn));
    EXPECT_FALSE(store.isNull("missing"));
    EXPECT_TRUE(store.setNull("nothing"));
    EXPECT_TRUE(store.isNull("nothing"));
}

TEST(InMemoryStoreTest, ResizeListGivesFreshElements)
{
    InMemoryStore store(STORE_VERSION);
    {
        zv::test::LogCapture log;
        EXPECT_EQ(store.listSize(), 0u);
        EXPECT_TRUE(log.contains("Cannot find key 'value'", spdlog::level::warn));
    }
    {
        zv::test::LogCapture log;
        store.resizeList(0);
        EXPECT_EQ(store.listSize(), 0u);
        EXPECT_TRUE(log.lines().empty());
    }
    store.resizeList(2);
    ASSERT_TRUE(store.listItem(0)->setString("name", "old"));
    ASSERT_TRUE(store.listItem(1)->setBool("flag", true));
    store.resizeList(2);
    EXPECT_EQ(store.listSize(), 2u);
    std::string name;
    EXPECT_FALSE(store.listItem(0)->getString("name", name));
    EXPECT_TRUE(store.listItem(0)->setString("name", "new"));
}

TEST(InMemoryStoreTest, ResizeOfANonListValueThrows)
{
    InMemoryStore store(STORE_VERSION);
    ASSERT_TRUE(store.setString("value", "text"));
    zv::test::LogCapture log;
    try {
        store.resizeList(1);
        FAIL() << "no exception";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(), "Cannot resize a non-list item");
    }
    EXPECT_TRUE(log.contains("Cannot resize a non-list item", spdlog::level::err));
}

TEST(InMemoryStoreTest, ListItemOutOfRangeThrowsAndWithoutListIsEmpty)
{
    InMemoryStore store(STORE_VERSION);
    EXPECT_EQ(store.listItem(0), nullptr);
    EXPECT_EQ(std::as_const(store).listItem(0), nullptr);
    store.resizeList(2);
    EXPECT_THROW(store.listItem(2), std::out_of_range);
    EXPECT_THROW(std::as_const(store).listItem(2), std::out_of_range);
}

TEST(InMemoryStoreTest, ChildStoresShareTheElementNode)
{
    InMemoryStore store(VersionNumber(2, 0, 0, 5));
    store.resizeList(1);
    auto writer = store.listItem(0);
    EXPECT_EQ(writer->version(), VersionNumber(2, 0, 0, 5));
    ASSERT_TRUE(writer->setInt64("count", 12));
    const auto reader = std::as_const(store).listItem(0);
    std::int64_t count = 0;
    ASSERT_TRUE(reader->getInt64("count", count));
    EXPECT_EQ(count, 12);

    // Clearing a child detaches it: the parent keeps the old element.
    writer->clear();
    EXPECT_FALSE(writer->getInt64("count", count));
    ASSERT_TRUE(store.listItem(0)->getInt64("count", count));
    EXPECT_EQ(count, 12);
}

TEST(InMemoryStoreTest, ChildOutlivesItsParentStore)
{
    std::unique_ptr<IKeyValueStore> child;
    {
        InMemoryStore parent(STORE_VERSION);
        parent.resizeList(1);
        child = parent.listItem(0);
    }
    EXPECT_TRUE(child->setString("name", "still here"));
}

TEST(InMemoryStoreTest, NullNodeIsRefused)
{
    zv::test::LogCapture log;
    try {
        InMemoryStore store(nullptr, STORE_VERSION);
        FAIL() << "no exception";
    } catch (const LogicError& error) {
        EXPECT_STREQ(error.what(), "Cannot open an InMemoryStore with a nullptr");
    }
    EXPECT_TRUE(log.contains("Cannot open an InMemoryStore with a nullptr", spdlog::level::err));
}

TEST(InMemoryStoreTest, HasNoTextFormAndReadOnlyClears)
{
    InMemoryStore store(VersionNumber(1, 2, 3, 4));
    ASSERT_TRUE(store.setString("name", "x"));
    EXPECT_EQ(store.toString(), "");
    std::ostringstream stream;
    stream << "before";
    store.write(stream, true);
    EXPECT_EQ(stream.str(), "before");
    store.read("{\"name\":\"y\"}");
    std::string name;
    EXPECT_FALSE(store.getString("name", name));
    EXPECT_EQ(store.version(), VersionNumber(1, 2, 3, 4));
}

TEST(InMemoryStoreTest, FirstGenerationPropertyTravelsAsText)
{
    InMemoryStore store(STORE_VERSION);
    const zv::SimpleProperty<std::string> original("first generation", "legacy", "Legacy");
    JsonSerializer source;
    source.serialize(original);
    ASSERT_TRUE(store.writeSerialized("legacy", source));
    std::string text;
    ASSERT_TRUE(store.getString("legacy", text));
    EXPECT_EQ(text, source.toByteArray().toStdString());

    JsonSerializer target;
    ASSERT_TRUE(store.readSerialized("legacy", target));
    const auto read = target.deserialize();
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(*read == original);
    EXPECT_FALSE(store.readSerialized("missing", target));
}

TEST(InMemoryStoreTest, FactoryMakesStoresOfTheGivenVersion)
{
    const VersionNumber version(3, 1, 4, 1);
    const auto memory = createKeyValueStore(KeyValueStoreType::InMemory, version);
    EXPECT_NE(dynamic_cast<InMemoryStore*>(memory.get()), nullptr);
    EXPECT_EQ(memory->version(), version);
    const auto json = createKeyValueStore(KeyValueStoreType::Json, version);
    EXPECT_NE(dynamic_cast<JsonStore*>(json.get()), nullptr);
    EXPECT_EQ(json->version(), version);
    EXPECT_EQ(json->toString(), "{\"data\":null,\"meta\":{\"version\":\"3.1.4.1\"}}");

    zv::test::LogCapture log;
    try {
        createKeyValueStore(static_cast<KeyValueStoreType>(2), version);
        FAIL() << "no exception";
    } catch (const LogicError& error) {
        EXPECT_STREQ(error.what(), "Invalid type 2");
    }
    EXPECT_TRUE(log.contains("KeyValueStoreFactory:", spdlog::level::err));
    EXPECT_TRUE(log.contains("Invalid type 2", spdlog::level::err));
}

} // namespace
} // namespace zv
