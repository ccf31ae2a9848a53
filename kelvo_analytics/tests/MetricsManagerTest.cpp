// The metric requests on a real .seg file built through the record database: a parent result
// with two populations (one counting) and known per-object values, and a child result whose
// biological populations select objects of the parent by their fluorescence channels. The
// per-image statistics table starts empty (the file is emptied by the sqlite3 shell), so the
// requests compute and store it; its rows are counted by the shell.

#include "metrics/MetricsManager.h"

#include <data_ops/testing/SegBuilder.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <QFile>
#include <QJsonDocument>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace zv::kelvo_analytics {
namespace {

using data_ops::testing::locationAt;
using storage::MetricId;
using storage::PopulationId;
using storage::ResultId;

std::string compact(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

const Location B1_0 = locationAt(1, 0, 0);
const Location B1_1 = locationAt(1, 0, 1);
const Location C1_0 = locationAt(2, 0, 0);
const PopulationId CELLS{1};
const PopulationId NUCLEI{2};
const PopulationId GREEN{5};
const PopulationId NOT_BLUE{6};

/// Parent "parent", cycles 0 to 2: projections at B1 (locations 0 and 1) and C1 at every cycle,
/// taken 100 * cycle + 10 * place seconds after the start; masks of "cells" (1, counts) and
/// "nuclei" (2) at cycles 0 and 1. Values of "cells" on every masked image, objects 1 to 3: metric
/// 2 "Nuclei" (sum only, a Count metric), 3 "Mean area"/"Total area" (um2), 9 "Dry mass"/"Total
/// dry mass" (pg), 12 "Total intensity" (au, sum only); of "nuclei": metric 3, objects 1 and 2.
/// Child "child" of the parent, no masks of its own: "green" (5, GFP positive, counts) holds
/// objects 1 and 2 of the cells, "not blue" (6, DAPI negative) object 3. GFP images everywhere, DAPI only at
/// cycle 0.
class MetricsManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_store.openSegmentation(m_path);
        {
            data_ops::testing::SegBuilder builder(m_store.getCurrentSegmentation());
            auto& write = builder.transaction();
            write.setMetrics(
                {
                    {MetricId(2), "Nuclei", "", "", "", "Nuclei", "Counts", "nuclei", storage::MetricType("Count")},
                    {MetricId(3), "Area", "um2", "um2", "Mean area", "Total area", "Shape", "area",
                     storage::MetricType("Object feature")},
                    {MetricId(9), "Dry mass", "pg", "pg", "Dry mass", "Total dry mass", "Mass", "mass",
                     storage::MetricType("Object feature")},
                    {MetricId(12), "Intensity", "au", "au", "", "Total intensity", "Fluo", "intensity",
                     storage::MetricType("Object feature")},
                },
                VersionNumber(9, 0, 0, 0));
            storage::ResultEntry::Protocol protocol;
            protocol.name = "parent";
            m_parent = write.addResult("parent", protocol, storage::CycleRange{0, 2, 1}, std::nullopt, std::nullopt).id;
            protocol.name = "child";
            m_child = write.addResult("child", protocol, storage::CycleRange{0, 2, 1}, m_parent, std::nullopt).id;
            builder.addPopulation(m_parent, CELLS, "cells");
            data_ops::testing::PopulationExport quiet;
            quiet.computeCount = false;
            builder.addPopulation(m_parent, NUCLEI, "nuclei", quiet);
            builder.addPopulation(m_child, GREEN, "green");
            builder.addPopulation(m_child, NOT_BLUE, "not blue", quiet);
            ASSERT_TRUE(write.addPopulationResponse(m_child, GREEN,
                                                    {FluoChannel::GFP, storage::FluoChannelResponse::Positive}));
            ASSERT_TRUE(write.addPopulationResponse(m_child, NOT_BLUE,
                                                    {FluoChannel::DAPI, storage::FluoChannelResponse::Negative}));
            ASSERT_TRUE(write.addPopulationResponse(m_child, NOT_BLUE,
                                                    {FluoChannel::OFP, storage::FluoChannelResponse::Disregarded}));
            const std::vector<Location> places = {B1_0, B1_1, C1_0};
            for (int cycle = 0; cycle < 3; ++cycle) {
                for (std::size_t place = 0; place < places.size(); ++place) {
                    const std::int64_t mip = builder.addMip(places[place], CycleId(cycle), 4, 4,
                                                            100.0 * cycle + 10.0 * static_cast<double>(place));
                    write.addFluo(data_ops::testing::fluoImage(4, 4, places[place], cycle, FluoChannel::GFP));
                    if (cycle == 0)
                        write.addFluo(data_ops::testing::fluoImage(4, 4, places[place], cycle, FluoChannel::DAPI));
                    if (cycle == 2)
                        continue;
                    const auto mask = data_ops::testing::maskOf(2, 2, {1, 2, 3, 0});
                    builder.addMask(m_parent, CELLS, places[place], CycleId(cycle), mask);
                    builder.addMask(m_parent, NUCLEI, places[place], CycleId(cycle), mask);
                    builder.addMaskObjects(m_child, GREEN, CELLS, places[place], CycleId(cycle), {1, 2});
                    builder.addMaskObjects(m_child, NOT_BLUE, CELLS, places[place], CycleId(cycle), {3});
                    const double base = 10.0 * cycle + static_cast<double>(place);
                    const auto values = [&](double offset) {
                        return std::vector<std::pair<std::int64_t, double>>{
                            {1, base + offset + 1}, {2, base + offset + 2}, {3, base + offset + 6}};
                    };
                    builder.addMetricValues(m_parent, CELLS, mip, MetricId(2), {{1, 1}, {2, 1}, {3, 1}});
                    builder.addMetricValues(m_parent, CELLS, mip, MetricId(3), values(0));
                    builder.addMetricValues(m_parent, CELLS, mip, MetricId(9), values(100));
                    builder.addMetricValues(m_parent, CELLS, mip, MetricId(12), values(1000));
                    builder.addMetricValues(m_parent, NUCLEI, mip, MetricId(3), {{1, base}, {2, base + 2}});
                }
            }
            builder.commit();
        }
        // The statistics stored with the values go: the requests must build the table themselves.
        shell("DELETE FROM metric_per_well_value;");
    }
    ~MetricsManagerTest() override { m_store.closeCurrentSegmentation(); }

    std::string shell(const std::string& sql) const
    {
        const auto outcome = zv::test::runProgram({"sqlite3", m_path.string(), sql});
        EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
        return outcome.output;
    }
    int cachedRows() const { return std::stoi(shell("SELECT count(*) FROM metric_per_well_value;")); }

    static storage::GroupLocationEntry group(const std::string& name, const std::vector<Location>& locations)
    {
        return {0, name, LocationList(locations)};
    }
    /// "B only" lists B1 location 0 alone (its well has location 1 too); "both" also C1.
    static std::vector<storage::GroupLocationEntry> groups()
    {
        return {group("B only", {B1_0}), group("both", {B1_0, C1_0})};
    }

    zv::test::TemporaryDir m_folder;
    const boost::filesystem::path m_path{(m_folder.path() / "file.seg").string()};
    storage::RecordStore m_store{storage::StorageType::Sqlite3};
    MetricsManager m_manager{m_store};
    ResultId m_parent;
    ResultId m_child;
};

/// A golden answer of tests/data in the compact form the answers are compared in.
std::string readGolden(const std::string& name)
{
    QFile file(QString::fromStdString(std::string(ZV_KA_TEST_DATA) + "/" + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(file.readAll()).toJson(QJsonDocument::Compact).toStdString();
}

/// The values of one series of a filtered answer: plot (well) and series (population) index.
std::vector<double> seriesValues(const QJsonArray& answer, int plot, int series)
{
    std::vector<double> values;
    const QJsonArray array = answer[0]
                                 .toObject()["plots"]
                                 .toArray()[plot]
                                 .toObject()["values"]
                                 .toArray()[series]
                                 .toObject()["values"]
                                 .toArray();
    for (const auto& value : array)
        values.push_back(value.isNull() ? std::nan("") : value.toDouble());
    return values;
}

void expectValues(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(actual[i])) << actual[i];
        else
            EXPECT_DOUBLE_EQ(actual[i], expected[i]);
    }
}

const WellAddress B1(1, 0, "");
const WellAddress C1(2, 0, "");
const WellAddress D1(3, 0, "");
const double NaN = std::nan("");

TEST_F(MetricsManagerTest, ListsEachVariantOnceWithItsPopulations)
{
    const std::string entries =
        R"({"autoscale":false,"description":"nuclei","group":"Counts","id":2,"name":"Nuclei","populations":[1]},)"
        R"({"autoscale":false,"description":"area","group":"Shape","id":3,"name":"Mean area [um2]","populations":[1,2]},)"
        R"({"autoscale":false,"description":"area","group":"Shape","id":3,"name":"Total area [um2]",)"
        R"("populations":[1,2]},)"
        R"({"autoscale":true,"description":"mass","group":"Mass","id":9,"name":"Dry mass [pg]","populations":[1]},)"
        R"({"autoscale":true,"description":"mass","group":"Mass","id":9,"name":"Total dry mass [pg]",)"
        R"("populations":[1]},)"
        R"({"autoscale":false,"description":"intensity","group":"Fluo","id":12,"name":"Total intensity [au]",)"
        R"("populations":[1]}])";
    const std::string count =
        R"([{"autoscale":false,"description":"Higher value= more segmented objects","group":"Population","id":1,)"
        R"("name":"Count","populations":)";
    EXPECT_EQ(compact(m_manager.listMetrics(m_parent)), count + "[1]}," + entries);
    // The child's listing holds its parent's populations first.
    EXPECT_EQ(compact(m_manager.listMetrics(m_child)), count + "[1,5]}," + entries);
}

TEST_F(MetricsManagerTest, GroupMetricsMatchTheGoldenAndAreCachedOncePerImage)
{
    test::LogCapture log;
    const QJsonArray first = m_manager.computeGroupMetrics(m_parent, groups());
    EXPECT_EQ(compact(first), readGolden("group_metrics.json")) << compact(first);
    // B1 location 0 serves both groups; its statistics are stored once: two images at each of
    // B1 location 0 and C1 for cycles 0 and 1, four metrics of the cells and one of the nuclei.
    EXPECT_EQ(cachedRows(), 4 * 5);
    EXPECT_FALSE(log.contains("Could not update the per well entries"));
    EXPECT_TRUE(log.contains("Seg file per well entries successfully updated"));

    log.clear();
    EXPECT_EQ(compact(m_manager.computeGroupMetrics(m_parent, groups())), compact(first));
    EXPECT_EQ(cachedRows(), 4 * 5);
    EXPECT_FALSE(log.contains("Updating seg file with per well entries"));
}

TEST_F(MetricsManagerTest, PerWellMetricsMatchTheGolden)
{
    // The per-well request: one group per well, named after it, with all its locations.
    const QJsonArray answer = m_manager.computeGroupMetrics(m_parent, {group("B1", {B1_0, B1_1}), group("C1", {C1_0})});
    EXPECT_EQ(compact(answer), readGolden("per_well_metrics.json")) << compact(answer);
    EXPECT_EQ(cachedRows(), 6 * 5);
}

TEST_F(MetricsManagerTest, ConcurrentRequestsStoreEachRowOnce)
{
    test::LogCapture log;
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    std::vector<QFuture<QJsonArray>> requests;
    for (int i = 0; i < 4; ++i)
        requests.push_back(
            QtConcurrent::run(&pool, [this] { return m_manager.computeGroupMetrics(m_parent, groups()); }));
    for (auto& request : requests)
        EXPECT_EQ(compact(request.result()), readGolden("group_metrics.json"));
    EXPECT_EQ(cachedRows(), 4 * 5);
    EXPECT_EQ(shell("SELECT count(*) FROM (SELECT DISTINCT result_id, mip_id, population_id, metric_id FROM "
                    "metric_per_well_value);"),
              "20\n");
    EXPECT_FALSE(log.contains("Could not update the per well entries"));
    EXPECT_FALSE(log.contains("Could not create metrics data"));
}

TEST_F(MetricsManagerTest, AStatisticsRowThatCannotBeInsertedFailsTheRequest)
{
    // The file itself refuses the rows of metric 12, by no key: nothing was stored meanwhile, so
    // the request fails whole instead of answering with a row missing from the file.
    shell("CREATE TRIGGER refuse_intensity BEFORE INSERT ON metric_per_well_value WHEN NEW.metric_id = 12 "
          "BEGIN SELECT RAISE(ABORT, 'refused by the file'); END;");
    m_manager.listMetrics(m_child);
    struct Case
    {
        const char* name;
        std::function<QJsonArray()> request;
    };
    const std::vector<Case> cases = {
        {"group metrics", [&] { return m_manager.computeGroupMetrics(m_parent, groups()); }},
        {"filtered sums",
         [&] {
             return m_manager.computePerWellFilteredMetrics(m_child, "Total intensity [au]", CELLS, {B1, C1}, {GREEN});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_EQ(compact(c.request()), "[]");
        EXPECT_EQ(cachedRows(), 0);
        EXPECT_TRUE(log.contains("Could not update the per well entries", spdlog::level::err));
        EXPECT_TRUE(log.contains("refused by the file"));
        EXPECT_FALSE(log.contains("successfully updated"));
    }
    const PerWellValues values = m_manager.perWellFilteredValues(m_child, "Total intensity [au]", CELLS, {B1}, {GREEN});
    EXPECT_TRUE(values.values.empty());

    shell("DROP TRIGGER refuse_intensity;");
    EXPECT_EQ(compact(m_manager.computeGroupMetrics(m_parent, groups())), readGolden("group_metrics.json"));
    EXPECT_EQ(cachedRows(), 4 * 5);
}

TEST_F(MetricsManagerTest, ResultWithoutMasksTakesItsParentsImages)
{
    test::LogCapture log;
    const QJsonArray answer = m_manager.computeGroupMetrics(m_child, {group("B", {B1_0})});
    EXPECT_TRUE(log.contains("Could not load cycles and locations. Try to look at the parent result id if exists.",
                             spdlog::level::info));
    EXPECT_FALSE(log.contains("Could not create metrics data"));
    ASSERT_EQ(answer.size(), 1);
    const QJsonObject countPlot = answer[0].toObject()["plots"].toArray()[0].toObject();
    EXPECT_EQ(countPlot["name"].toString(), "Count");
    // The counting populations of the child and its parent, without images of their own here.
    const QJsonArray counts = countPlot["values"].toArray();
    ASSERT_EQ(counts.size(), 2);
    EXPECT_EQ(counts[0].toObject()["population"].toInt(), 1);
    EXPECT_EQ(counts[1].toObject()["population"].toInt(), 5);
    EXPECT_EQ(compact(counts[0].toObject()["values"].toArray()), "[null,null,null]");
}

TEST_F(MetricsManagerTest, FilteredCountCountsTheSelectedObjectsOfImagedCycles)
{
    m_manager.listMetrics(m_child);
    const QJsonArray answer =
        m_manager.computePerWellFilteredMetrics(m_child, "Count", CELLS, {B1, C1}, {GREEN, NOT_BLUE});
    const auto axis = [](const std::string& first, const std::string& second) {
        return R"([{"cycle":0,"timestamp":)" + first + R"(},{"cycle":1,"timestamp":)" + second
               + R"(},{"cycle":2,"timestamp":null}])";
    };
    // "not blue" needs a DAPI image, which cycle 1 lacks: that cycle stays at its start, 0.
    const auto well = [&](const std::string& name, const std::string& t0, const std::string& t1) {
        return R"({"values":[{"bioPopName":"green","spread":[0,0,null],"values":[2,2,null],"xAxis":)" + axis(t0, t1)
               + R"(},{"bioPopName":"not blue","spread":[0,0,null],"values":[1,0,null],"xAxis":)" + axis(t0, "null")
               + R"(}],"wellOrGroupName":")" + name + R"("})";
    };
    EXPECT_EQ(compact(answer), R"([{"autoscale":false,"metricGroup":"Population","metricName":"Count","plots":[)"
                                   + well("B1", "0", "100") + "," + well("C1", "20", "120") + "]}]");
    EXPECT_EQ(cachedRows(), 0);
}

TEST_F(MetricsManagerTest, FilteredMeansAreTheStatisticsOfTheSelectedObjects)
{
    m_manager.listMetrics(m_child);
    const QJsonArray answer =
        m_manager.computePerWellFilteredMetrics(m_child, "Mean area [um2]", CELLS, {B1, C1}, {GREEN, NOT_BLUE});
    expectValues(seriesValues(answer, 0, 0), {1.5, 11.5, NaN});
    expectValues(seriesValues(answer, 0, 1), {6, NaN, NaN});
    expectValues(seriesValues(answer, 1, 0), {3.5, 13.5, NaN});
    EXPECT_EQ(answer[0].toObject()["metricName"].toString(), "Mean area [um2]");
    // Recomputed on every request, never stored.
    EXPECT_EQ(cachedRows(), 0);
}

TEST_F(MetricsManagerTest, FilteredSumsUseTheStatisticsOfTheBiologicalPopulation)
{
    // A sum metric other than Count takes the statistics kept under the biological population's
    // own id: "green" has no values of its own, so they are empty, and they are cached once.
    m_manager.listMetrics(m_child);
    for (int request = 0; request < 2; ++request) {
        SCOPED_TRACE(request);
        const QJsonArray answer =
            m_manager.computePerWellFilteredMetrics(m_child, "Total intensity [au]", CELLS, {B1, C1}, {GREEN});
        expectValues(seriesValues(answer, 0, 0), {NaN, NaN, NaN});
        EXPECT_EQ(cachedRows(), 4);
        EXPECT_EQ(shell("SELECT DISTINCT result_id, population_id, metric_id, object_count FROM "
                        "metric_per_well_value;"),
                  std::to_string(m_child.value()) + "|5|12|0\n");
    }
}

TEST_F(MetricsManagerTest, FilteredRequestsWithoutParentOrPopulationAnswerEmpty)
{
    m_manager.listMetrics(m_parent);
    test::ScopedLogLevel debug("Analytics", spdlog::level::debug);
    struct Case
    {
        const char* name;
        ResultId result;
        std::string label;
        std::vector<PopulationId> bioPopulations;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"no parent",
         m_parent,
         "Count",
         {GREEN},
         "Could not create metrics data due to a DB request error: Error: The provided resultId is not a child ID"},
        {"no biological population",
         m_child,
         "Count",
         {},
         "No bio pop selected while asking for computation of filtered metrics."},
        {"unlisted label",
         m_child,
         "Perimeter",
         {GREEN},
         "Could not create metrics data due to an error in the builder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_EQ(compact(m_manager.computePerWellFilteredMetrics(c.result, c.label, CELLS, {B1}, c.bioPopulations)),
                  "[]");
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    }
    const PerWellValues none = m_manager.perWellFilteredValues(m_child, "Count", CELLS, {B1}, {});
    EXPECT_TRUE(none.metricName.empty());
    EXPECT_TRUE(none.values.empty());
    EXPECT_THROW(m_manager.perWellFilteredValues(m_child, "Perimeter", CELLS, {B1}, {GREEN}), std::out_of_range);
    EXPECT_EQ(cachedRows(), 0);
}

TEST_F(MetricsManagerTest, FilteredValuesPerWellAreKeyedByWellAddress)
{
    m_manager.listMetrics(m_child);
    const PerWellValues values = m_manager.perWellFilteredValues(m_child, "Count", CELLS, {B1, C1}, {GREEN});
    EXPECT_EQ(values.metricName, "Count");
    ASSERT_EQ(values.values.size(), 2u);
    expectValues(values.values.at({1, 0}), {2, 2, NaN});
    expectValues(values.values.at({2, 0}), {2, 2, NaN});
}

TEST_F(MetricsManagerTest, PlateViewHasOneValuePerWellAndCycle)
{
    // Nothing stored yet: no answer, so the plate view may filter instead.
    EXPECT_FALSE(m_manager.getMetricPerWellValuesForLocation(m_parent, CELLS, {B1, C1, D1}, "Mean area [um2]"));
    m_manager.computeGroupMetrics(m_parent, groups());
    struct Case
    {
        std::string label;
        std::vector<double> b1;
        std::vector<double> c1;
    };
    const std::vector<Case> cases = {
        {"Mean area [um2]", {3, 13, NaN}, {5, 15, NaN}},
        {"Total area [um2]", {9, 39, NaN}, {15, 45, NaN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto values = m_manager.getMetricPerWellValuesForLocation(m_parent, CELLS, {B1, C1, D1}, c.label);
        ASSERT_TRUE(values);
        EXPECT_EQ(values->metricName, c.label);
        ASSERT_EQ(values->values.size(), 3u);
        expectValues(values->values.at({1, 0}), c.b1);
        expectValues(values->values.at({2, 0}), c.c1);
        expectValues(values->values.at({3, 0}), {NaN, NaN, NaN});
    }
    test::expectLoggedThrow<zv::RuntimeError>(
        [&] { m_manager.getMetricPerWellValuesForLocation(m_parent, CELLS, {B1}, "Perimeter"); },
        "No metrics stored under Perimeter for result " + std::to_string(m_parent.value()) + " and population 1");
}

TEST_F(MetricsManagerTest, ListingDuringFilteredRequestsKeepsTheirEntry)
{
    const std::string expected =
        compact((m_manager.listMetrics(m_child),
                 m_manager.computePerWellFilteredMetrics(m_child, "Count", CELLS, {B1}, {GREEN})));
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    std::vector<QFuture<bool>> requests;
    for (int i = 0; i < 4; ++i) {
        requests.push_back(QtConcurrent::run(&pool, [this, i, &expected] {
            bool same = true;
            for (int k = 0; k < 10; ++k) {
                if (i % 2 == 0)
                    m_manager.listMetrics(m_child);
                else
                    same = same
                           && compact(m_manager.computePerWellFilteredMetrics(m_child, "Count", CELLS, {B1}, {GREEN}))
                                  == expected;
            }
            return same;
        }));
    }
    for (auto& request : requests)
        EXPECT_TRUE(request.result());
}

} // namespace
} // namespace zv::kelvo_analytics
