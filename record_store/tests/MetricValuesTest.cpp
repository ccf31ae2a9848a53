/*
 * Checks how metric values and per-well statistics are written, read back and filtered, and how
 * the MIPs that carry them are listed. The fixture opens a file that already holds the results,
 * populations, metrics and MIPs that values refer to, so the tests insert only the values
 * themselves. A NaN is stored as NULL and read back as NaN, and several helpers exist because NaN
 * never compares equal to itself. The tests derived from MetricInfoTest start from a common set of
 * values, and PerWellTest repeats one round trip over several sets of numbers.
 */
#include "ResultFixtures.h"
#include "sqlite3/statement/SegmentationMetrics.h"

#include <record_store/MetricValues.h>
#include <record_store/SegmentationQuery.h>

#include <definitions/stage/Position.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvmath/Statistics.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::entriesOf;
using test::ResultDetailsFile;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// These ids refer to rows that ResultDetailsFile provides, so changing one without the other makes
// inserts fail on a foreign key. CELLS and BIO are both 3 and still different populations: CELLS
// is used with PARENT and BIO with CHILD, since a population belongs to a result.
const ResultId PARENT(1);
const ResultId CHILD(2);
const PopulationId AI(0);
const PopulationId CELLS(3);
const PopulationId BIO(3);
const MetricId AREA(3);
const MetricId PERIMETER(5);
const MetricId VOLUME(7);

// Puts the result last so that it can default to PARENT, while the record has it first. The object
// index is the fourth argument and the metric the third, both built from plain integers at most
// call sites.
MetricValueEntry value(std::int64_t mip, PopulationId population, MetricId metric, std::int64_t object, double v,
                       ResultId result = PARENT)
{
    return MetricValueEntry{result, mip, population, metric, CellIndex(object), v};
}

// EXPECT_DOUBLE_EQ fails for two NaNs, so an expected NaN needs its own check. Other numbers may
// differ by up to 4 units in the last place.
void expectSameNumber(double actual, double expected, const char* field)
{
    // The comparison is shared by many fields, so the failure message needs the name to tell which
    // of them differed.
    SCOPED_TRACE(field);
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << actual;
    else
        EXPECT_DOUBLE_EQ(actual, expected);
}

void expectSameStats(const stats::Stats& actual, const stats::Stats& expected)
{
    EXPECT_EQ(actual.count, expected.count);
    expectSameNumber(actual.sum, expected.sum, "sum");
    expectSameNumber(actual.mean, expected.mean, "mean");
    expectSameNumber(actual.stdDev, expected.stdDev, "standard deviation");
    expectSameNumber(actual.varCoeff, expected.varCoeff, "variation coefficient");
    expectSameNumber(actual.quantile2_5, expected.quantile2_5, "quantile 2.5");
    expectSameNumber(actual.quantile25, expected.quantile25, "quantile 25");
    expectSameNumber(actual.quantile75, expected.quantile75, "quantile 75");
    expectSameNumber(actual.quantile97_5, expected.quantile97_5, "quantile 97.5");
}

class MetricValuesTest : public ::testing::Test
{
protected:
    ResultDetailsFile m_file;
    SegmentationMetrics m_metrics{m_file.db()};
};

TEST_F(MetricValuesTest, ValuesComeBackByObjectIndexWithNullAsNaN)
{
    // Objects are inserted in the order 2, 1, 3 and have to come back as 1, 2, 3. The last two
    // entries differ from the requested key in the metric or in the MIP and must not appear,
    // although the table count of 5 includes them.
    m_metrics.insertValues({value(1, AI, AREA, 2, 20.5), value(1, AI, AREA, 1, 10.25), value(1, AI, AREA, 3, NaN),
                            value(1, AI, VOLUME, 1, 99.0), value(2, AI, AREA, 1, 77.0)});

    const MetricValueList values = m_metrics.values(PARENT, 1, AI, AREA);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], std::make_pair(CellIndex(1), 10.25));
    EXPECT_EQ(values[1], std::make_pair(CellIndex(2), 20.5));
    EXPECT_EQ(values[2].first, CellIndex(3));
    EXPECT_TRUE(std::isnan(values[2].second));
    // The SQL function quote() prints a NULL as the word NULL, which tells it apart from a zero or
    // an empty text.
    EXPECT_EQ(m_file.file().scalar("SELECT quote(value) FROM metric_value WHERE object_index = 3;"), "NULL");
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) FROM metric_value;"), "5");
    EXPECT_EQ(m_file.foreignKeyViolations(), "<none>");

    // A MIP or a result without values gives an empty list, not an exception.
    EXPECT_TRUE(m_metrics.values(PARENT, 3, AI, AREA).empty());
    EXPECT_TRUE(m_metrics.values(CHILD, 1, AI, AREA).empty());
}

TEST_F(MetricValuesTest, EmptyListInsertsNothing)
{
    m_metrics.insertValues({});
    m_metrics.insertPerWellValues({});
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) FROM metric_value;"), "0");
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) FROM metric_per_well_value;"), "0");
}

TEST_F(MetricValuesTest, DuplicateValueStopsAtItAndKeepsTheOnesBefore)
{
    // The message lists result, MIP, population, object and metric, in that order, then the value.
    // With 1, 2, 3, 4, 5 each position has its own number, so two swapped arguments would show.
    const MetricValueEntry first = value(2, CELLS, PERIMETER, 4, 1.5);
    zv::test::expectLoggedThrow<RuntimeError>(
        [&] {
            // The first entry is stored, its repeat throws, and the entry for object 5 is never
            // reached. The list is not undone as a whole: a caller that wants all or nothing has
            // to put a transaction around the call.
            m_metrics.insertValues({first, first, value(2, CELLS, PERIMETER, 5, 2.0)});
        },
        "Failed to insert metric value 1, 2, 3, 4, 5, 1.500000");
    EXPECT_EQ(m_metrics.values(PARENT, 2, CELLS, PERIMETER), (MetricValueList{{CellIndex(4), 1.5}}));
}

TEST_F(MetricValuesTest, ValueForAMissingRowViolatesAForeignKey)
{
    struct Case
    {
        const char* name;
        MetricValueEntry entry;
        const char* message;
    };
    // Each entry has one reference without a target. The third uses population 0 with result
    // CHILD: MIP and metric are the same as in valid entries, so what is refused is the pair of
    // result and population.
    const Case cases[] = {
        {"unknown metric", value(1, AI, MetricId(8), 1, 2.0), "Failed to insert metric value 1, 1, 0, 1, 8, 2.000000"},
        {"unknown MIP", value(9, AI, AREA, 1, 2.0), "Failed to insert metric value 1, 9, 0, 1, 3, 2.000000"},
        {"population of another result", value(1, AI, AREA, 1, -0.25, CHILD),
         "Failed to insert metric value 2, 1, 0, 1, 3, -0.250000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::expectLoggedThrow<RuntimeError>([&] { m_metrics.insertValues({c.entry}); }, c.message);
    }
    // Checked after the loop, so it covers the three cases together.
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) FROM metric_value;"), "0");
}

struct ReferenceSet
{
    const char* name;
    std::vector<double> values;
};

// Takes WithParamInterface instead of TestWithParam because the latter derives from
// ::testing::Test as well, and MetricValuesTest already brings that base.
class PerWellTest : public MetricValuesTest, public ::testing::WithParamInterface<ReferenceSet>
{
};

TEST_P(PerWellTest, StoredStatisticsEqualTheComputedOnes)
{
    const std::vector<double>& values = GetParam().values;
    std::vector<MetricValueEntry> entries;
    // Object indexes start at 1, so they are the position plus one.
    for (std::size_t i = 0; i < values.size(); ++i)
        entries.push_back(value(1, AI, AREA, static_cast<std::int64_t>(i) + 1, values[i]));
    m_metrics.insertValues(entries);

    // The statistics are those of the values as they come back from the file.
    std::vector<double> stored;
    // Each NaN in the set was stored as NULL and is a NaN again here, so computeStatistics gets
    // the same kind of gaps that a reader of the file would.
    for (const auto& [object, v] : m_metrics.values(PARENT, 1, AI, AREA))
        stored.push_back(v);
    const stats::Stats reference = stats::computeStatistics(stored);
    m_metrics.insertPerWellValues({MetricPerWellEntry{PARENT, 1, AI, AREA, reference}});

    const std::optional<stats::Stats> read = m_metrics.perWellValue(PARENT, 1, AI, AREA);
    ASSERT_TRUE(read.has_value());
    expectSameStats(*read, reference);
    EXPECT_EQ(m_file.foreignKeyViolations(), "<none>");
}

INSTANTIATE_TEST_SUITE_P(References, PerWellTest,
                         ::testing::Values(ReferenceSet{"one value", {4.25}}, ReferenceSet{"all NaN", {NaN, NaN, NaN}},
                                           ReferenceSet{"some NaN", {3.0, NaN, 1.0, 2.0}},
                                           ReferenceSet{"forty spread values",
                                                        [] {
                                                            std::vector<double> v;
                                                            // Alternates below and above 100 with growing
                                                            // distance: i = 3 gives 98.89 and i = 4 gives
                                                            // 101.48. Neighbors in the list are therefore far
                                                            // apart in sorted order, which the quantiles depend
                                                            // on.
                                                            for (int i = 0; i < 40; ++i)
                                                                v.push_back(std::pow(-1.0, i) * i * 0.37 + 100.0);
                                                            return v;
                                                        }()},
                                           ReferenceSet{"negative mean", {-5.0, -7.5, -1.0}}),
                         [](const ::testing::TestParamInfo<ReferenceSet>& info) {
                             // GoogleTest accepts only letters, digits and underscores in such
                             // names and requires them to be unique, so "forty spread values"
                             // becomes forty_spread_values. A new set needs a name that stays
                             // within these limits after the spaces are replaced.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

TEST_F(MetricValuesTest, PerWellRowIsFoundOnlyForItsKey)
{
    EXPECT_FALSE(m_metrics.perWellValue(PARENT, 1, AI, AREA).has_value());

    // The variable hides the namespace of the same name, but a name in front of :: is looked up
    // among namespaces and types only, so the initializer still finds the function.
    stats::Stats stats = stats::computeStatistics({1.0, 2.0, 3.0});
    // The count is changed to 12 although only three values went in. Reading 12 back shows that
    // the row keeps the numbers it was given and is not computed again from metric_value, which is
    // empty here.
    stats.count = 12;
    stats.stdDev = NaN;
    m_metrics.insertPerWellValues({MetricPerWellEntry{PARENT, 1, AI, AREA, stats}});
    EXPECT_EQ(m_file.file().scalar("SELECT quote(std_dev) FROM metric_per_well_value;"), "NULL");

    const auto read = m_metrics.perWellValue(PARENT, 1, AI, AREA);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->count, 12u);
    EXPECT_TRUE(std::isnan(read->stdDev));
    EXPECT_DOUBLE_EQ(read->mean, 2.0);
    EXPECT_FALSE(m_metrics.perWellValue(PARENT, 1, AI, VOLUME).has_value());
    EXPECT_FALSE(m_metrics.perWellValue(PARENT, 2, AI, AREA).has_value());

    // The same key a second time is refused, so changed statistics cannot be written over a row
    // with this call.
    zv::test::expectLoggedThrow<RuntimeError>(
        [&] {
            m_metrics.insertPerWellValues({MetricPerWellEntry{PARENT, 1, AI, AREA, stats}});
        },
        "Failed to insert metric per well value 1, 1, 0");
}

TEST_F(MetricValuesTest, FilteredValuesKeepTheObjectsOfTheBioPopulation)
{
    m_metrics.insertValues({value(1, AI, AREA, 1, 11.0), value(1, AI, AREA, 2, 12.0), value(1, AI, AREA, 3, 13.0),
                            value(2, AI, AREA, 1, 21.0), value(2, AI, AREA, 3, 23.0)});

    // Values come from PARENT and its AI population, while the choice of objects comes from the
    // BIO population of CHILD on the same MIP. Object 2 has the value 12.0 but is not in that
    // population, so 11.0 and 13.0 remain.
    EXPECT_EQ(m_metrics.filteredValues(PARENT, CHILD, AI, BIO, 1, AREA),
              (MetricValueList{{CellIndex(1), 11.0}, {CellIndex(3), 13.0}}));
    // The bio population has no mask on MIP 2.
    EXPECT_TRUE(m_metrics.filteredValues(PARENT, CHILD, AI, BIO, 2, AREA).empty());
    EXPECT_TRUE(m_metrics.filteredValues(PARENT, CHILD, AI, BIO, 1, VOLUME).empty());
}

TEST_F(MetricValuesTest, FilteredValuesLogTheirArguments)
{
    zv::test::LogCapture log;
    m_metrics.filteredValues(PARENT, CHILD, AI, BIO, 1, AREA);
    // The call passes the MIP before the metric while the log line prints the metric first, so 3
    // is the metric and 1 the MIP.
    EXPECT_TRUE(
        log.contains("parentResId: 1, resId: 2, aiPopId: 0, bioPopId: 3, metricId: 3, mipId: 1", spdlog::level::info));
}

// A flat form of MetricInfo that can be written as a literal. The row {2, 0, 2, 2, 0, 1.0} means
// MIP 2 in well (0,2), number 2, cycle 0, elapsed 1.0.
struct InfoRow
{
    std::int64_t mipId;
    int wellX;
    int wellY;
    int number;
    int cycle;
    double elapsed;
};

void expectInfos(const std::vector<MetricInfo>& infos, const std::vector<InfoRow>& expected)
{
    // Keeps the loop from indexing past the end of the shorter list. The ASSERT form returns from
    // this helper only, which is why the helper has to return void.
    ASSERT_EQ(infos.size(), expected.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(infos[i].mipId, expected[i].mipId);
        EXPECT_EQ(infos[i].location.well().x().value(), expected[i].wellX);
        EXPECT_EQ(infos[i].location.well().y().value(), expected[i].wellY);
        EXPECT_EQ(infos[i].location.numberWithinWell().value(), expected[i].number);
        EXPECT_EQ(infos[i].cycle, CycleId(expected[i].cycle));
        EXPECT_DOUBLE_EQ(infos[i].elapsed, expected[i].elapsed);
    }
}

class MetricInfoTest : public MetricValuesTest
{
protected:
    void SetUp() override
    {
        // Several objects and metrics per MIP; MIP 1 lies in well (1, 0), MIPs 2 and 3 in well (0, 2).
        m_metrics.insertValues({value(1, AI, AREA, 1, 1.0), value(1, AI, AREA, 2, 2.0), value(1, AI, VOLUME, 1, 3.0),
                                value(3, AI, AREA, 1, 4.0), value(3, AI, VOLUME, 7, 5.0), value(2, AI, AREA, 4, 6.0),
                                value(2, CELLS, PERIMETER, 1, 7.0)});
    }
};

TEST_F(MetricInfoTest, PopulationFormListsEachMipOnceOrderedByWell)
{
    const std::vector<MetricInfo> infos = entriesOf(*m_metrics.metricInfos(PARENT, AI));
    // Well (0,2) sorts before (1,0), and within it cycle 0 comes before cycle 1, which gives MIPs
    // 2, 3, 1. MIP 1 has three values, two areas and a volume, and is still listed once.
    expectInfos(infos, {{2, 0, 2, 2, 0, 1.0}, {3, 0, 2, 2, 1, 2.0}, {1, 1, 0, 1, 0, 90.5}});
    const Location& first = infos[2].location;
    EXPECT_NEAR(first.centerOffset().coord(Axis::X).count(), 0.0001, 1e-12);

    expectInfos(entriesOf(*m_metrics.metricInfos(PARENT, CELLS)), {{2, 0, 2, 2, 0, 1.0}});
    // The CHILD result has a BIO population, but no metric value was stored for it, and the list
    // follows the values.
    EXPECT_TRUE(entriesOf(*m_metrics.metricInfos(CHILD, BIO)).empty());
}

TEST_F(MetricInfoTest, LocationAndMetricFormsNarrowTheList)
{
    // Location 6 holds MIPs 2 and 3, location 5 holds MIP 1.
    expectInfos(entriesOf(*m_metrics.metricInfosAtLocation(PARENT, LocationId(6), AI)),
                {{2, 0, 2, 2, 0, 1.0}, {3, 0, 2, 2, 1, 2.0}});
    expectInfos(entriesOf(*m_metrics.metricInfosAtLocation(PARENT, LocationId(5), AI)), {{1, 1, 0, 1, 0, 90.5}});
    // Of the two MIPs at location 6 only MIP 3 has a volume, stored for object 7, so the metric
    // narrows the list further.
    expectInfos(entriesOf(*m_metrics.metricInfosOfMetric(PARENT, LocationId(6), AI, VOLUME)), {{3, 0, 2, 2, 1, 2.0}});
    expectInfos(entriesOf(*m_metrics.metricInfosOfMetric(PARENT, LocationId(6), AI, AREA)),
                {{2, 0, 2, 2, 0, 1.0}, {3, 0, 2, 2, 1, 2.0}});
    EXPECT_TRUE(entriesOf(*m_metrics.metricInfosOfMetric(PARENT, LocationId(5), AI, PERIMETER)).empty());
}

TEST_F(MetricInfoTest, QueryKeepsTheParametersItWasReturnedWith)
{
    // The second query is made before the first is read. Parameters shared between them would make
    // the first loop return MIP 2 alone.
    SegmentationQuery<MetricInfo> ofAi(*m_metrics.metricInfos(PARENT, AI));
    SegmentationQuery<MetricInfo> ofCells(*m_metrics.metricInfos(PARENT, CELLS));
    std::vector<std::int64_t> mips;
    for (const MetricInfo& info : ofAi)
        mips.push_back(info.mipId);
    EXPECT_EQ(mips, (std::vector<std::int64_t>{2, 3, 1}));
    mips.clear();
    for (const MetricInfo& info : ofCells)
        mips.push_back(info.mipId);
    EXPECT_EQ(mips, (std::vector<std::int64_t>{2}));
}

TEST(MetricInfoRecordTest, DefaultIsTheNoWellLocationAtCycleZero)
{
    const MetricInfo info;
    EXPECT_TRUE(info.location == LocationInfo().location);
    EXPECT_EQ(info.cycle, CycleId(0));
    EXPECT_EQ(info.mipId, 0);
    EXPECT_EQ(info.elapsed, 0.0);
}

} // namespace
} // namespace zv::storage::statement
