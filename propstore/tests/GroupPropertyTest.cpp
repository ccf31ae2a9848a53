#include "TestRecords.h"
#include "TestStores.h"

#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <typeinfo>

namespace zv::property {
namespace {

using namespace zv::property::test;

std::string bareText(const Property& property)
{
    JsonStore store(STORE_VERSION);
    property.serialise(store);
    return zv::writeToString(zv::parseFromString(store.toString())["data"], false);
}

JsonStore storeOf(const std::string& text)
{
    JsonStore store(STORE_VERSION);
    store.read(text);
    return store;
}

TEST(GroupPropertyTest, WritesChildrenAsListElementsInOrder)
{
    Sample sample;
    sample.label() = std::string("a");
    sample.count() = std::int64_t(3);
    sample.ratio() = 0.5;
    EXPECT_EQ(
        bareText(sample),
        "{\"displayname\":\"Sample\",\"name\":\"sample\",\"type\":\"group\",\"value\":["
        "{\"displayname\":\"Label\",\"name\":\"label\",\"type\":\"string\",\"value\":\"a\"},"
        "{\"displayname\":\"Count\",\"name\":\"count\",\"type\":\"int\",\"value\":3},"
        "{\"displayname\":\"Ratio\",\"max\":1.0,\"min\":0.0,\"name\":\"ratio\",\"type\":\"float\",\"value\":0.5}]}");
}

TEST(GroupPropertyTest, VersionIsWrittenOnlyWhenSetAndReadBack)
{
    EXPECT_EQ(bareText(Sample(0)).find("\"version\""), std::string::npos);
    const std::string text = bareText(Sample(3));
    EXPECT_NE(text.find("\"version\":3"), std::string::npos);

    const JsonStore versioned = storeOf(text);
    Sample read(0);
    EXPECT_TRUE(read.deserialise(versioned));
    EXPECT_EQ(read.version(), 3);

    const JsonStore unversioned = storeOf(bareText(Sample(0)));
    Sample older(5);
    EXPECT_TRUE(older.deserialise(unversioned));
    EXPECT_EQ(older.version(), 0);
}

TEST(GroupPropertyTest, GroupWithoutChildrenWritesOnlyItsHeader)
{
    EXPECT_EQ(bareText(Empty()), "{\"displayname\":\"Empty\",\"name\":\"empty\",\"type\":\"group\"}");
    EXPECT_EQ(Empty().str(), "Empty=group[]");
    const auto node = std::make_shared<zv::detail::GroupItem>();
    InMemoryStore store(node, STORE_VERSION);
    EXPECT_TRUE(Empty().serialise(store));
    EXPECT_EQ(keysOf(*node), (std::set<std::string>{"name", "displayname", "type"}));
}

TEST(GroupPropertyTest, FewerElementsThanChildrenReportsTheFirstMissingChild)
{
    Sample written;
    written.label() = std::string("stored");
    written.count() = std::int64_t(4);
    JsonStore store = storeOf(bareText(written));
    store.resizeList(2);

    Sample read;
    read.ratio() = 0.75;
    zv::test::LogCapture log;
    EXPECT_FALSE(read.deserialise(store));
    EXPECT_EQ(read.label().value(), "stored");
    EXPECT_EQ(read.count().value(), 4);
    EXPECT_EQ(read.ratio().value(), 0.75);
    EXPECT_TRUE(log.contains("Missing children for group property 'sample' (ratio)", spdlog::level::err));
}

TEST(GroupPropertyTest, ExtraElementsAreIgnored)
{
    Sample written;
    written.count() = std::int64_t(8);
    JsonStore store = storeOf(bareText(written));
    store.resizeList(5);
    Sample read;
    EXPECT_TRUE(read.deserialise(store));
    EXPECT_EQ(read.count().value(), 8);
    EXPECT_EQ(read.size(), 3u);
}

TEST(GroupPropertyTest, AFailingChildStopsTheRead)
{
    JsonStore store = storeOf("{\"value\":[{\"value\":\"x\"},{\"value\":2},{\"value\":7.5},{\"value\":1}]}");
    Sample read;
    read.label() = std::string("old");
    zv::test::LogCapture log;
    // The ratio is out of its limits: its value is kept, and the record reports false.
    EXPECT_FALSE(read.deserialise(store));
    EXPECT_EQ(read.label().value(), "x");
    EXPECT_EQ(read.ratio().value(), 7.5);
    EXPECT_TRUE(log.contains("Cannot read 'ratio': out of limits", spdlog::level::warn));
}

TEST(GroupPropertyTest, DuplicateChildNamesAreRefused)
{
    zv::test::LogCapture log;
    try {
        Duplicate record;
        FAIL() << "no exception";
    } catch (const zv::RuntimeError& error) {
        EXPECT_STREQ(error.what(), "Children names are not unique in group duplicate: duplicated twin found");
    }
    EXPECT_TRUE(log.contains("GroupProperty:", spdlog::level::err));
    EXPECT_TRUE(
        log.contains("Children names are not unique in group duplicate: duplicated twin found", spdlog::level::err));
}

TEST(GroupPropertyTest, EqualityIgnoresDisplayNameAndVersion)
{
    Sample a(1, "One");
    Sample b(2, "Two");
    EXPECT_TRUE(a == b);
    b.count() = std::int64_t(1);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(Sample("renamed", a) == a);
}

TEST(GroupPropertyTest, CopyAssignmentTakesChildrenAndVersionButKeepsNames)
{
    Sample target(1, "Target");
    Sample source(7, "Source");
    source.label() = std::string("copied");
    Sample renamed("other_sample", source);
    EXPECT_EQ(renamed.name(), "other_sample");
    EXPECT_EQ(renamed.label().value(), "copied");
    EXPECT_EQ(renamed.version(), 7);

    target = renamed;
    EXPECT_EQ(target.name(), "sample");
    EXPECT_EQ(target.displayName(), "Target");
    EXPECT_EQ(target.label().value(), "copied");
    EXPECT_EQ(target.version(), 7);

    // Copies are deep: changing one leaves the other.
    Sample copy(target);
    copy.label() = std::string("changed");
    EXPECT_EQ(target.label().value(), "copied");
}

TEST(GroupPropertyTest, ChildAccessByIndexAndIteration)
{
    Sample sample;
    std::vector<std::string> names;
    for (const Property& child : std::as_const(sample))
        names.push_back(child.name());
    EXPECT_EQ(names, (std::vector<std::string>{"label", "count", "ratio"}));
    zv::test::LogCapture log;
    try {
        sample.at(3);
        FAIL() << "no exception";
    } catch (const zv::OutOfRange& error) {
        EXPECT_STREQ(error.what(), "Invalid index");
    }
    EXPECT_TRUE(log.contains("Invalid index", spdlog::level::err));
}

TEST(GroupPropertyTest, AssignBetweenRecordTypesIsABadCast)
{
    SampleImpl sample;
    EmptyImpl empty;
    EXPECT_THROW(sample.assign(empty), std::bad_cast);
    EXPECT_FALSE(sample.equals(empty));
}

TEST(GroupPropertyTest, StringFormListsChildren)
{
    Sample sample;
    EXPECT_EQ(sample.str(), "Sample=group[Label=string[none],Count=int[0],Ratio=float[0]]");
}

TEST(ListPropertyTest, ListSizeFollowsTheStoredArray)
{
    SampleList five("samples", "", Sample());
    five.resize(5);
    for (std::size_t i = 0; i < 5; ++i)
        five[i].count() = static_cast<std::int64_t>(i * 10);
    const JsonStore store = storeOf(bareText(five));

    SampleList read("samples", "", Sample());
    read.resize(2);
    read[0].label() = std::string("overwritten");
    EXPECT_TRUE(read.deserialise(store));
    ASSERT_EQ(read.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(read[i].count().value(), static_cast<std::int64_t>(i * 10));
        EXPECT_EQ(read[i].label().value(), "none");
    }

    const JsonStore noList = storeOf("{\"name\":\"samples\"}");
    EXPECT_TRUE(read.deserialise(noList));
    EXPECT_EQ(read.size(), 0u);
}

TEST(ListPropertyTest, EmptyListWritesAnEmptyArray)
{
    const SampleList empty("samples", "", Sample());
    EXPECT_EQ(bareText(empty), "{\"displayname\":\"Samples\",\"name\":\"samples\",\"type\":\"group\",\"value\":[]}");
    EXPECT_EQ(empty.type(), "group");
    EXPECT_EQ(empty.str(), "Samples=group[]");

    InMemoryStore store(STORE_VERSION);
    EXPECT_TRUE(empty.serialise(store));
    zv::test::LogCapture log;
    EXPECT_EQ(store.listSize(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ListPropertyTest, ElementsTakeValuesButKeepThePrototypesName)
{
    Sample given;
    Sample renamed("given_name", given);
    renamed.count() = std::int64_t(3);
    const SampleList list("samples", "", Sample(), {renamed});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.at(0).name(), "sample");
    EXPECT_EQ(list.at(0).count().value(), 3);
    EXPECT_THROW(list.at(1), std::out_of_range);
}

TEST(ListPropertyTest, InMemoryStoreRoundTripOfAListOfRecords)
{
    Catalogue written;
    written.samples().resize(3);
    written.samples()[2].ratio() = 0.25;
    InMemoryStore store(STORE_VERSION);
    ASSERT_TRUE(written.serialise(store));
    Catalogue read;
    EXPECT_TRUE(read.deserialise(store));
    EXPECT_TRUE(read == written);
    EXPECT_EQ(read.samples()[2].ratio().value(), 0.25);

    // Writing again into the same store fails at its first key.
    EXPECT_FALSE(written.serialise(store));
}

} // namespace
} // namespace zv::property
