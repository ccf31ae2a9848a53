/*
 * Checks that the metric database loads from JSON text in several layouts, reports what is missing
 * and survives being written and read again. A helper assembles the text from metric fragments,
 * load hands it to the database reader, and the cases inspect the result or the exception together
 * with the captured log. Each metric's own version picks its layout: children by position for
 * version 2, by name for version 1 or none. A failed load ends in one general error, and the log
 * says which keys were missing.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/segmentation/ProtocolMetricsDatabase.h>

#include <propstore/IKeyValueStore.h>
#include <propstore/KeyValueStoreFactory.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <sstream>

namespace zv {
namespace {

using test::messageOf;

// Version 2: children by position, whatever their names.
const char* const POSITIONAL_METRIC = R"({"version": 2, "displayname": "Volume", "value": [
    {"name": "a", "value": 7}, {"name": "b", "value": "Morphology"}, {"name": "c", "value": "µm³"},
    {"name": "d", "value": "um3"}, {"name": "e", "value": "Mean volume"}, {"name": "f", "value": ""},
    {"name": "g", "value": "Cell volume"}, {"name": "h", "value": "Object feature"}]})";

// Version 1: children by name, description included.
const char* const KEYED_V1_METRIC = R"({"version": 1, "displayname": "Area", "value": [
    {"name": "sum_name", "value": "Total area"}, {"name": "id", "value": 3}, {"name": "unit", "value": "µm²"},
    {"name": "unit_ascii", "value": "um2"}, {"name": "mean_name", "value": "Mean area"},
    {"name": "description", "value": "Projected area"}, {"name": "metric_type", "value": "Count"},
    {"name": "group", "value": "Shape"}]})";

// No version: no description, no group.
const char* const KEYED_V0_METRIC = R"({"displayname": "Count", "value": [
    {"name": "id", "value": 1}, {"name": "unit", "value": ""}, {"name": "unit_ascii", "value": ""},
    {"name": "mean_name", "value": ""}, {"name": "sum_name", "value": "Cells"},
    {"name": "description", "value": "ignored"}]})";

// Builds the database text around the given metrics; each flag leaves out one child, to imitate an
// incomplete database. Two versions are involved: 5 belongs to the group itself, while the
// children 3 and 4 form the database version 3.4.
std::string database(const std::string& metrics, bool withMinor = true, bool withMajor = true, bool withMetrics = true)
{
    std::string children;
    // Puts the separator before every child but the first, so the JSON stays valid whichever flags
    // are off.
    const auto add = [&children](const std::string& child) { children += (children.empty() ? "" : ", ") + child; };
    if (withMetrics)
        add(R"({"name": "metrics", "value": [)" + metrics + "]}");
    if (withMinor)
        add(R"({"name": "version_minor", "value": 4})");
    if (withMajor)
        add(R"({"name": "version", "value": 3})");
    return R"({"name": "metrics_database", "type": "group", "version": 5, "value": [)" + children + "]}";
}

MetricDatabase load(const std::string& text)
{
    // Works on the UTF-8 bytes, so units such as µm³ pass through unchanged.
    return MetricDatabase::loadMetricsDatabase(QByteArray::fromStdString(text));
}

TEST(MetricDatabaseTest, PositionalMetrics)
{
    const MetricDatabase db = load(database(POSITIONAL_METRIC));
    // Major and minor come from the children and the last two parts are filled with 0, whereas
    // version() below returns the group's 5.
    EXPECT_EQ(db.dbVersion(), VersionNumber(3, 4, 0, 0));
    EXPECT_EQ(db.version(), 5);
    ASSERT_EQ(db.metrics().size(), 1u);
    const Metric& m = db.metrics()[0];
    // The fragment's children are named a to h, so these values can only come from their order:
    // id, group, unit, ASCII unit, mean name, sum name, description, metric type.
    EXPECT_EQ(m.id().value(), 7);
    EXPECT_EQ(m.displayName(), "Volume");
    EXPECT_EQ(m.group().value(), "Morphology");
    EXPECT_EQ(m.unit().value(), "µm³");
    EXPECT_EQ(m.unitAscii().value(), "um3");
    EXPECT_TRUE(m.hasMean());
    EXPECT_FALSE(m.hasSum());
    EXPECT_EQ(m.description().value(), "Cell volume");
    EXPECT_EQ(m.metricType().value(), "Object feature");
    EXPECT_EQ(m.version(), 2);
}

TEST(MetricDatabaseTest, KeyedMetrics)
{
    // Two layouts in one list show that the choice is made for each metric and not once for the
    // whole database.
    const MetricDatabase db = load(database(std::string(KEYED_V1_METRIC) + ", " + KEYED_V0_METRIC));
    ASSERT_EQ(db.metrics().size(), 2u);
    const Metric& v1 = db.metrics()[0];
    EXPECT_EQ(v1.id().value(), 3);
    EXPECT_EQ(v1.displayName(), "Area");
    EXPECT_EQ(v1.group().value(), "Shape");
    EXPECT_EQ(v1.sumName().value(), "Total area");
    EXPECT_EQ(v1.description().value(), "Projected area");
    // The fragment does contain a metric_type, "Count", but the version 1 layout does not take it
    // over.
    EXPECT_EQ(v1.metricType().value(), "");
    EXPECT_EQ(v1.version(), 1);
    const Metric& v0 = db.metrics()[1];
    EXPECT_EQ(v0.id().value(), 1);
    EXPECT_EQ(v0.sumName().value(), "Cells");
    // The fragment's description, "ignored", must not show up, since a metric without a version
    // has none. The absent version itself reads as 0.
    EXPECT_EQ(v0.description().value(), "");
    EXPECT_EQ(v0.group().value(), "");
    EXPECT_EQ(v0.version(), 0);
}

TEST(MetricDatabaseTest, OptionalMinorAndEmptyList)
{
    // The capture has to exist before the load. An absent minor version counts as 0 and, unlike an
    // absent major one, is not even logged.
    test::LogCapture log;
    const MetricDatabase db = load(database("", false));
    EXPECT_EQ(db.dbVersion(), VersionNumber(3, 0, 0, 0));
    EXPECT_TRUE(db.metrics().size() == 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(MetricDatabaseTest, EnvelopeFormIsRead)
{
    // The database may also be wrapped as the data part of an object with a meta part; the reader
    // must find it there.
    const MetricDatabase db = load(R"({"meta": {"version": "1.0.0.0"}, "data": )" + database(POSITIONAL_METRIC) + "}");
    EXPECT_EQ(db.metrics()[0].id().value(), 7);
}

TEST(MetricDatabaseTest, MissingParts)
{
    // One incomplete text, with the keys whose absence must be logged.
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases = {
        {"no metrics", database("", true, true, false), {"metrics"}},
        {"no version and no metrics", database("", true, false, false), {"version", "metrics"}},
        {"keyed metric without its unit",
         database(R"({"version": 1, "displayname": "A", "value": [
            {"name": "id", "value": 1}, {"name": "unit_ascii", "value": ""}, {"name": "mean_name", "value": ""},
            {"name": "sum_name", "value": ""}, {"name": "description", "value": ""}]})"),
         {"unit"}},
        {"keyed version-1 metric without description",
         database(R"({"version": 1, "displayname": "A", "value": [
            {"name": "id", "value": 1}, {"name": "unit", "value": ""}, {"name": "unit_ascii", "value": ""},
            {"name": "mean_name", "value": ""}, {"name": "sum_name", "value": ""}]})"),
         {"description"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps the lines of earlier cases out of the counts.
        test::LogCapture log;
        EXPECT_EQ(messageOf<RuntimeError>([&] { load(c.text); }), "Cannot read metrics DB");
        // All absent keys are reported before the load fails: without version and metrics there
        // are two lines, not one. The search matches partial text, so a missing unit_ascii would
        // also count for unit; the fixtures therefore never drop both.
        for (const auto& key : c.missing)
            EXPECT_EQ(log.matching("Missing key: " + key).size(), 1u) << key;
        // The total must match as well, so no key beyond the listed ones may be reported.
        EXPECT_EQ(log.matching("Missing key: ").size(), c.missing.size());
        EXPECT_TRUE(log.contains("Cannot read metrics DB", spdlog::level::err));
    }
}

TEST(MetricDatabaseTest, UnreadableChildrenFailTheLoad)
{
    // Here the top-level parts are present and a metric is at fault: one has no display name, the
    // other has two of the eight positional children. One bad metric fails the whole load.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"keyed metric without display name", database(R"({"value": [{"name": "id", "value": 1},
            {"name": "unit", "value": ""}, {"name": "unit_ascii", "value": ""}, {"name": "mean_name", "value": ""},
            {"name": "sum_name", "value": ""}]})")},
        {"positional metric short of children",
         database(R"({"version": 2, "displayname": "A", "value": [{"value": 1}, {"value": "g"}]})")},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        // Capturing text, a structured binding, in a lambda needs C++20.
        EXPECT_EQ(messageOf<RuntimeError>([&] { load(text); }), "Cannot read metrics DB");
    }
    // Only the exception type is checked for text that does not parse, not its message.
    EXPECT_THROW(load("not json at all"), RuntimeError);
}

TEST(MetricDatabaseTest, WrittenDatabaseReadsBack)
{
    // One metric comes from each layout, so the writer must also cope with metrics that were read
    // from version 1.
    const MetricDatabase db = load(database(std::string(POSITIONAL_METRIC) + ", " + KEYED_V1_METRIC));
    auto store = createKeyValueStore(KeyValueStoreType::Json, VersionNumber::currentVersion);
    ASSERT_TRUE(db.serialise(*store));
    std::ostringstream text;
    store->write(text, true);
    const MetricDatabase read = load(text.str());
    EXPECT_EQ(read, db);
    // Metric equality ignores the display name, so the comparison above would not notice a lost
    // one; it needs this check of its own.
    EXPECT_EQ(read.metrics()[1].displayName(), "Area");
}

TEST(MetricTest, ValuesAndAssignment)
{
    // The constructor takes the group after the sum name, while the positional JSON has it second,
    // right after the id. The display name is an argument but not one of the eight children.
    const Metric m(5, "Volume", "µm³", "um3", "Mean volume", "", "Morphology", "Cell volume", "Object feature");
    EXPECT_EQ(m.id().value(), 5);
    EXPECT_EQ(m.unit().value(), "µm³");
    EXPECT_EQ(m.group().value(), "Morphology");
    EXPECT_FALSE(m.hasSum());
    EXPECT_TRUE(m.hasMean());
    EXPECT_EQ(m.version(), 2);
    EXPECT_EQ(m.size(), 8u);
    EXPECT_EQ(Metric::countGroupName(), "Population");

    Metric other(1, "Other", "", "", "", "", "", "", "");
    EXPECT_NE(other, m);
    const Metric sameButName(5, "Renamed", "µm³", "um3", "Mean volume", "", "Morphology", "Cell volume",
                             "Object feature");
    // Equal despite "Renamed" against "Volume": the display name takes no part in the comparison.
    EXPECT_EQ(sameButName, m);

    other = m;
    // Assignment does carry the display name over, unlike assignment between locations, which
    // keeps the target's names.
    EXPECT_EQ(other.displayName(), "Volume");
    Metric moved(1, "Other", "", "", "", "", "", "", "");
    moved = Metric(m);
    EXPECT_EQ(moved.displayName(), "Volume");
    EXPECT_EQ(moved, m);
    EXPECT_EQ(moved.version(), 2);
}

TEST(MetricTest, IndexOutOfRange)
{
    const Metric m(5, "Volume", "", "", "", "", "", "", "");
    // The eight children have indexes 0 to 7, so 8 is the first one out of range.
    EXPECT_EQ(messageOf<OutOfRange>([&] { m.at(8); }), "Invalid index");
}

TEST(ProtocolTypeTest, Texts)
{
    EXPECT_EQ(toString(ProtocolType::MIP), "MIP");
    EXPECT_EQ(typeFromString("Fluo"), ProtocolType::Fluo);
    // Lookup is case-sensitive, and an unknown text or value throws the standard exception instead
    // of yielding a default.
    EXPECT_THROW(typeFromString("fluo"), std::out_of_range);
    EXPECT_THROW(toString(static_cast<ProtocolType>(7)), std::out_of_range);
}

} // namespace
} // namespace zv
