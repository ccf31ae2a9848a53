/*
 * Checks how metric definitions and their version are written to and read from an SQLite file by
 * SegmentationMetrics, with SegmentationSchema passed in for the version rows. The fixture
 * migrates a new file, after which update() takes entries, a version and the schema object. It
 * writes when the version is newer than the held one, or equal to it while the SMAProtocol flag is
 * on. Failure tests compare the rows before and after to show that an update applies completely or
 * not at all, unless the caller has a transaction open. Application name and flag are shared by
 * the whole process, so the fixture puts the name back and switches the flag off.
 */
#include "SchemaFixtures.h"
#include "ScratchDatabase.h"
#include "sqlite3/statement/SchemaScripts.h"
#include "sqlite3/statement/SegmentationMetrics.h"
#include "sqlite3/statement/SegmentationSchema.h"
#include "sqlite3/statement/TransactionStatements.h"

#include <record_store/Definitions.h>

#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <foundation/FeatureFlagsRegistry.h>
#include <foundation/VersionNumber.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::ScratchDatabase;
using test::VERSION_ROWS;

const std::string APPLICATION = "MetricsTestApplication";
const std::string RUNNING = VersionNumber::currentVersion.str(false);
const VersionNumber ZERO(0, 0, 0, 0);
// Has to equal the version in the test metrics.json; the first test that reads the file asserts
// this.
const VersionNumber SHIPPED(1, 2, 0, 0);
// quote() prints NULL as NULL and an empty string as two quotes, which would otherwise look the
// same. The order by id keeps the text comparable between calls.
constexpr const char* METRIC_ROWS = "SELECT id, name, unit, ascii_unit, quote(mean_name), quote(sum_name), group_name, "
                                    "description, metric_type FROM metric ORDER BY id;";

/// The entries and version of the test metric database, read as the storage reads the shipped one.
struct ShippedMetrics
{
    std::vector<MetricEntry> entries;
    VersionNumber version{0, 0, 0, 0};
};

// Parses the JSON file and flattens its metrics into entries. An unreadable file throws, so a test
// cannot go on with an empty list by accident.
ShippedMetrics shippedMetrics()
{
    QFile file(QString(RECORD_STORE_TEST_DATA_DIR) + "/metrics.json");
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the test metrics.json");
    const MetricDatabase database = MetricDatabase::loadMetricsDatabase(file.readAll());
    return {metricsAsEntries(database.metrics()), database.dbVersion()};
}

MetricEntry entry(std::int64_t id, const std::string& name, const std::string& unit, const std::string& mean = "Mean",
                  MetricType type = MetricType("Object feature"))
{
    // The unit fills both the display and the ASCII field, and the sum name and description stay
    // empty.
    return MetricEntry{MetricId(id), name, unit, unit, mean, "", "Standard metrics", "", type};
}

// Loads a one-flag configuration into the global registry, where it stays in force for later code
// until the next call.
void setSmaProtocol(bool on)
{
    FeatureFlagsRegistry::getInstance().readConfiguration(on ? QByteArray(R"({"SMAProtocol": true})")
                                                             : QByteArray(R"({"SMAProtocol": false})"));
}

/// The application name rows are written with while it lives; the feature flag is off.
class ApplicationName
{
public:
    ApplicationName() : m_saved(QCoreApplication::applicationName())
    {
        QCoreApplication::setApplicationName(QString::fromStdString(APPLICATION));
        setSmaProtocol(false);
    }
    ~ApplicationName()
    {
        setSmaProtocol(false);
        QCoreApplication::setApplicationName(m_saved);
    }
    // A copy would restore the saved name and reset the flag from its own destructor, while the
    // first object is still in use.
    ApplicationName(const ApplicationName&) = delete;
    ApplicationName& operator=(const ApplicationName&) = delete;

private:
    QString m_saved;
};

/// A new file, migrated in place, with its schema object and metrics group.
class MetricsTest : public ::testing::Test
{
protected:
    // Returns the SQLite result code instead of throwing, so callers have to check it.
    int run(const std::string& sql) { return sqlite3_exec(m_file.db(), sql.c_str(), nullptr, nullptr, nullptr); }
    std::string metricRows() const { return m_file.shell(METRIC_ROWS); }
    std::string versionRows() const { return m_file.shell(VERSION_ROWS); }

    // The member order matters: the name must be set before migrate() writes the creation row that
    // carries it, and the migration must run before m_metrics is built on the connection.
    ApplicationName m_name;
    ScratchDatabase m_file;
    SegmentationSchema m_schema{m_file.db()};
    // Migrating in an initializer puts it between the two statement objects. The value is kept for
    // the test that expects false for a new file.
    bool m_replaced = m_schema.migrate();
    SegmentationMetrics m_metrics{m_file.db()};
};

TEST_F(MetricsTest, NewFileHasTheZeroVersion)
{
    EXPECT_FALSE(m_replaced) << "a new file is migrated in place";
    EXPECT_EQ(m_metrics.version(), ZERO);
}

TEST_F(MetricsTest, ShippedDefinitionsAreWrittenAndReadBack)
{
    const ShippedMetrics shipped = shippedMetrics();
    ASSERT_EQ(shipped.version, SHIPPED);
    m_metrics.update(shipped.entries, shipped.version, m_schema);

    EXPECT_EQ(m_metrics.version(), SHIPPED);
    // Count has a sum name but no mean name, so NULL and 'Cells' stand side by side; its empty
    // units print as nothing between the bars.
    EXPECT_EQ(metricRows(), "1|Count|||NULL|'Cells'|Counts|Number of cells|Count\n"
                            "3|Area|µm²|um2|'Mean area'|'Total area'|Shape|Projected area|Object feature\n"
                            "7|Volume|µm³|um3|'Mean volume'|NULL|Morphology|Cell volume|Object feature\n");
    // The newest row comes first. An update adds a row, here ending in 1 and 2 for version 1.2,
    // and leaves the creation row as it was.
    EXPECT_EQ(versionRows(), "8|update_metrics|" + APPLICATION + "|" + RUNNING + "|1|2|5130190834595382015\n8|creation|"
                                 + APPLICATION + "|" + RUNNING + "||0|5130190834595382015\n");

    const MetricEntry count = m_metrics.metric(MetricId(1));
    EXPECT_EQ(count.name, "Count");
    // The column holds NULL, which is read back as an empty string.
    EXPECT_EQ(count.meanName, "");
    EXPECT_EQ(count.sumName, "Cells");
    EXPECT_EQ(count.type, MetricType("Count"));
    const MetricEntry area = m_metrics.metric(MetricId(3));
    EXPECT_EQ(area.unit, "µm²");
    EXPECT_EQ(area.unitAscii, "um2");
    EXPECT_EQ(area.meanName, "Mean area");
    EXPECT_EQ(area.group, "Shape");
    EXPECT_EQ(area.description, "Projected area");
    EXPECT_EQ(area.type, MetricType("Object feature"));
}

struct UpdateCase
{
    const char* name;
    // Without a value the file keeps the zero version left by the migration.
    std::optional<VersionNumber> held; // written first with the shipped entries
    bool smaProtocol;
    VersionNumber offered;
    bool written;
};

// GoogleTest finds this overload through the namespace of the argument type and prints the case
// name instead of the raw bytes of the struct.
void PrintTo(const UpdateCase& c, std::ostream* out)
{
    *out << c.name;
}

class MetricsUpdateTest : public MetricsTest, public ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P(MetricsUpdateTest, WritesOnlyANewerVersionOrTheSameOneUnderTheFlag)
{
    const UpdateCase& c = GetParam();
    const ShippedMetrics shipped = shippedMetrics();
    // Runs with the flag still off, so the held version goes in under the plain rule that it must
    // be newer than zero.
    if (c.held)
        m_metrics.update(shipped.entries, *c.held, m_schema);
    // Taken after the held version is written, so that the comparison covers the second update
    // alone.
    const std::string rowsBefore = metricRows();
    const std::string versionsBefore = versionRows();
    const VersionNumber heldVersion = m_metrics.version();

    std::vector<MetricEntry> offered = shipped.entries;
    // A changed description shows whether the definitions were rewritten even when the version
    // number stays the same.
    offered[0].description = "Changed";
    setSmaProtocol(c.smaProtocol);
    m_metrics.update(offered, c.offered, m_schema);

    if (c.written) {
        EXPECT_EQ(m_metrics.version(), c.offered);
        EXPECT_EQ(m_metrics.metric(offered[0].id).description, "Changed");
        // Holds for the same version under the flag too: rewriting 1.2 over 1.2 still changes the
        // version rows.
        EXPECT_NE(versionRows(), versionsBefore);
    } else {
        EXPECT_EQ(m_metrics.version(), heldVersion);
        EXPECT_EQ(metricRows(), rowsBefore);
        EXPECT_EQ(versionRows(), versionsBefore);
    }
}

// With 1.2 held, 1.3 is written and 1.1 is skipped without an exception. The flag loosens the rule
// for an equal version only, so 0.9 is skipped even with it on.
INSTANTIATE_TEST_SUITE_P(
    Versions, MetricsUpdateTest,
    ::testing::Values(UpdateCase{"zero to shipped", std::nullopt, false, SHIPPED, true},
                      UpdateCase{"same version", SHIPPED, false, SHIPPED, false},
                      UpdateCase{"same version under the flag", SHIPPED, true, SHIPPED, true},
                      UpdateCase{"newer minor", SHIPPED, false, VersionNumber(1, 3, 0, 0), true},
                      UpdateCase{"older version", SHIPPED, false, VersionNumber(1, 1, 0, 0), false},
                      UpdateCase{"older version under the flag", SHIPPED, true, VersionNumber(0, 9, 0, 0), false}));

TEST_F(MetricsTest, ZeroVersionIsRefusedWhenNothingIsWritten)
{
    // Zero is not newer than the held zero, so nothing would be written. Unlike a repeated 1.2,
    // which is skipped quietly, this throws, because the file would be left without a positive
    // version.
    zv::test::expectLoggedThrow<LogicError>([&] { m_metrics.update(shippedMetrics().entries, ZERO, m_schema); },
                                            "Unexpected non-positive version 0.0.0.0");
    // Under the flag the same version is written, so nothing is refused.
    setSmaProtocol(true);
    EXPECT_NO_THROW(m_metrics.update({entry(2, "Perimeter", "um")}, ZERO, m_schema));
    EXPECT_EQ(m_metrics.metric(MetricId(2)).name, "Perimeter");
}

TEST_F(MetricsTest, RevisionOrVariantIsRefusedByTheSchema)
{
    zv::test::expectLoggedThrow<RuntimeError>(
        [&] { m_metrics.update(shippedMetrics().entries, VersionNumber(1, 2, 3, 0), m_schema); },
        "Metrics DB version revision and variant are ignored: 1.2.3.0");
    EXPECT_EQ(metricRows(), "");
    EXPECT_EQ(m_metrics.version(), ZERO);
}

TEST_F(MetricsTest, EmptyStatisticNamesAreStoredAsNull)
{
    m_metrics.update({entry(4, "Perimeter", "um", "")}, SHIPPED, m_schema);
    // Quoting both columns is needed here, since joining a plain NULL with || would make the whole
    // result NULL.
    EXPECT_EQ(m_file.scalar("SELECT quote(mean_name) || quote(sum_name) FROM metric WHERE id = 4;"), "NULLNULL");
    EXPECT_EQ(m_metrics.metric(MetricId(4)).meanName, "");
    EXPECT_EQ(m_metrics.metric(MetricId(4)).sumName, "");
}

TEST_F(MetricsTest, ExistingIdIsReplacedAndOthersStay)
{
    m_metrics.update(shippedMetrics().entries, SHIPPED, m_schema);
    // Offers id 3 alone. Its unit changes to px while ids 1 and 7 stay, so an update merges by id
    // and does not clear the table first.
    m_metrics.update({entry(3, "Area", "px")}, VersionNumber(1, 3, 0, 0), m_schema);
    EXPECT_EQ(m_file.scalar("SELECT unit FROM metric WHERE id = 3;"), "px");
    EXPECT_EQ(m_file.scalar("SELECT count(*) FROM metric;"), "3");
}

TEST_F(MetricsTest, MissingMetricIsReported)
{
    zv::test::expectLoggedThrow<RuntimeError>([&] { (void)m_metrics.metric(MetricId(42)); },
                                              "Cannot find metric entry with id 42");
}

TEST_F(MetricsTest, VersionWithoutAnyRowIsReported)
{
    // Removes the creation row. A file with no version row is an error, in contrast to a new file,
    // which reads as 0.0.0.0.
    ASSERT_EQ(run("DELETE FROM schema_version;"), SQLITE_OK);
    zv::test::expectLoggedThrow<RuntimeError>([&] { (void)m_metrics.version(); },
                                              "Failed to retrieve metrics database version");
}

struct FailingEntryCase
{
    const char* name;
    std::vector<MetricEntry> entries;
    std::string message;
};

void PrintTo(const FailingEntryCase& c, std::ostream* out)
{
    *out << c.name;
}

class MetricsFailureTest : public MetricsTest, public ::testing::WithParamInterface<FailingEntryCase>
{
protected:
    // Starts from 1.2 with ids 1, 3 and 7 present, so a failing update has existing definitions it
    // could damage.
    void SetUp() override { m_metrics.update(shippedMetrics().entries, SHIPPED, m_schema); }
};

// In each case the third entry is the bad one, so two good entries precede it and their changes
// must be undone along with the version.
TEST_P(MetricsFailureTest, FailureChangesNeitherTheVersionNorAnyDefinition)
{
    const FailingEntryCase& c = GetParam();
    const std::string rowsBefore = metricRows();
    const std::string versionsBefore = versionRows();
    zv::test::expectLoggedThrow<RuntimeError>([&] { m_metrics.update(c.entries, VersionNumber(1, 3, 0, 0), m_schema); },
                                              c.message);
    EXPECT_EQ(metricRows(), rowsBefore);
    EXPECT_EQ(versionRows(), versionsBefore);
    EXPECT_EQ(m_metrics.version(), SHIPPED);
    // SQLite reports zero here while a transaction is open, so a nonzero value means that the
    // failed update ended its own.
    EXPECT_NE(sqlite3_get_autocommit(m_file.db()), 0) << "no transaction is left open";
    // The group still works after the failure.
    m_metrics.update({entry(11, "Perimeter", "um")}, VersionNumber(1, 3, 0, 0), m_schema);
    EXPECT_EQ(m_metrics.version(), VersionNumber(1, 3, 0, 0));
}

// In the second case id 9 repeats the name and unit that id 3 receives in the same update; the
// stored Area has the unit µm² and would not clash. In the third, a default-constructed type has
// no mapping to a stored one.
INSTANTIATE_TEST_SUITE_P(
    Entries, MetricsFailureTest,
    ::testing::Values(FailingEntryCase{"duplicate id",
                                       {entry(5, "Five", "a"), entry(7, "Seven", "b"), entry(5, "Again", "c")},
                                       "Duplicate Metric Id 5"},
                      FailingEntryCase{"third violates the unique name and unit",
                                       {entry(3, "Area", "px"), entry(7, "Volume", "px3"), entry(9, "Area", "px")},
                                       "Failed to insert new Metric 9"},
                      FailingEntryCase{"third without a type",
                                       {entry(3, "Area", "px"), entry(7, "Volume", "px3"),
                                        entry(9, "Width", "px", "Mean", MetricType())},
                                       "Could t find a mapping for type0"}));

TEST_F(MetricsTest, InsideACallersTransactionTheCallerDecides)
{
    TransactionStatements transaction(m_file.db());
    // With a transaction already open, update() must not roll it back on failure, as that would
    // also discard the caller's earlier work.
    ASSERT_TRUE(transaction.begin());
    zv::test::expectLoggedThrow<RuntimeError>(
        [&] {
            m_metrics.update({entry(5, "Five", "a"), entry(7, "Seven", "b"), entry(5, "Again", "c")}, SHIPPED,
                             m_schema);
        },
        "Duplicate Metric Id 5");
    EXPECT_EQ(sqlite3_get_autocommit(m_file.db()), 0) << "the caller's transaction stays open";
    ASSERT_TRUE(transaction.commit());
    // Entries 5 and 7 were written before the second 5 was refused, and the commit keeps them. The
    // version was written by then as well, so it reads 1.2 despite the exception.
    EXPECT_EQ(m_file.shell("SELECT id, name FROM metric ORDER BY id;"), "5|Five\n7|Seven\n");
    EXPECT_EQ(m_metrics.version(), SHIPPED);
}

TEST_F(MetricsTest, MetricsOfAResultAreTheOnesWithValues)
{
    m_metrics.update(shippedMetrics().entries, SHIPPED, m_schema);
    // Rows are inserted parents first, so that references are already satisfied when the values
    // arrive. Metric 3 gets two values, metric 7 one value and one NULL, metric 1 none, and all of
    // them belong to population 0.
    ASSERT_EQ(run("INSERT INTO location VALUES (1, 0, 0, 0.0, 0.0, 0);"
                  "INSERT INTO measure_point VALUES (1, 1, 0);"
                  "INSERT INTO mip VALUES (1, 1, 0, 0.5);"
                  "INSERT INTO segmentation_result (id, name, protocol, protocol_name, protocol_version, "
                  "cycle_first, cycle_last, cycle_stride, date, software_name, software_version) VALUES (1, 'r', "
                  "'u', 'p', 1, 0, 0, 1, '2024-01-01', 's', '1.0.0.0');"
                  "INSERT INTO population (id, name, result_id) VALUES (0, 'Cell', 1);"
                  "INSERT INTO population (id, name, result_id) VALUES (1, 'Nucleus', 1);"
                  "INSERT INTO metric_value VALUES (1, 1, 0, 0, 3, 1.5), (1, 1, 0, 1, 3, 2.5), "
                  "(1, 1, 0, 0, 7, 4.0), (1, 1, 0, 1, 7, NULL);"),
              SQLITE_OK)
        << sqlite3_errmsg(m_file.db());

    auto names = [&](PopulationId population) {
        // A multiset keeps repeats, so a metric listed once per object would be noticed: Area has
        // two values but may appear once.
        std::multiset<std::string> found;
        // Iterates over a clone, which leaves the shared provider untouched for the next call;
        // next() has to succeed before current() is read.
        auto rows = m_metrics.metricsOfResult(ResultId(1), population)->clone();
        while (rows->next())
            found.insert(rows->current().name + "/" + rows->current().unitAscii);
        return found;
    };
    EXPECT_EQ(names(PopulationId(0)), (std::multiset<std::string>{"Area/um2", "Volume/um3"}));
    EXPECT_TRUE(names(PopulationId(1)).empty());
    const auto* provider = m_metrics.metricsOfResult(ResultId(1), PopulationId(0));
    // Id 0 is that of an empty entry, showing that the loops above did not advance the prototype.
    EXPECT_EQ(provider->current().id, MetricId(0)) << "the prototype itself holds no row";
}

} // namespace
} // namespace zv::storage::statement
