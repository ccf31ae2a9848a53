// The plot models of the metric requests on their own: the pooled merge of per-image statistics,
// the group plots and their JSON, the single-metric plots and the metric-list entries.

#include "metrics/GroupMetrics.h"
#include "metrics/MetricListEntry.h"
#include "metrics/PlotStatistics.h"
#include "metrics/SingleMetric.h"

#include <record_store/Definitions.h>

#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zv::kelvo_analytics {
namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

std::string compact(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}
std::string compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

stats::Stats statsOf(double sum, std::uint64_t count, double mean, double stdDev)
{
    return stats::Stats{sum, count, mean, stdDev, NaN, NaN, NaN, NaN, NaN};
}

Location locationAt(int x, int y, int number)
{
    return Location(WellAddress(x, y, ""), Position(Distance(0.0), Distance(0.0), Distance(0.0)), number, "location",
                    "Location");
}

storage::MetricInfo row(const Location& location, int cycle, double elapsed, std::int64_t mip = 0)
{
    storage::MetricInfo info;
    info.location = location;
    info.cycle = CycleId(cycle);
    info.elapsed = elapsed;
    info.mipId = mip;
    return info;
}

storage::MetricEntry metric(std::int64_t id, const std::string& meanName, const std::string& sumName,
                            const std::string& unit, const std::string& type, const std::string& group = "Shape")
{
    return storage::MetricEntry{storage::MetricId(id),
                                meanName.empty() ? sumName : meanName,
                                unit,
                                unit,
                                meanName,
                                sumName,
                                group,
                                "about " + sumName,
                                storage::MetricType(type)};
}

// ---- PlotStatistics ----

TEST(PlotStatisticsTest, MergesImagesIntoPooledMeanAndSpread)
{
    struct Image
    {
        double value;
        std::uint64_t weight;
        double variance;
    };
    struct Case
    {
        const char* name;
        bool isSum;
        std::vector<Image> images;
        double value;
        double spread;
    };
    // A sum plot counts each image once whatever its object count and spread.
    const std::vector<Case> cases = {
        {"sums 2 and 4", true, {{2, 5, 0.1}, {4, 2, 0.3}}, 3.0, 1.0},
        {"means 1 (n 1) and 3 (n 3)", false, {{1, 1, 0}, {3, 3, 0}}, 2.5, std::sqrt(0.75)},
        {"a NaN mean changes nothing", false, {{NaN, 0, NaN}, {3, 2, 1}}, 3.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlotStatistics statistics(std::vector<std::uint64_t>{c.images.size()}, NaN);
        for (const Image& image : c.images)
            statistics.update(c.isSum, 0, image.value, image.weight, image.variance);
        EXPECT_DOUBLE_EQ(statistics.values()[0], c.value);
        EXPECT_DOUBLE_EQ(std::sqrt(statistics.variances()[0]), c.spread);
        EXPECT_EQ(statistics.remaining()[0], 0u);
    }
}

TEST(PlotStatisticsTest, NaNConsumesItsImageOnly)
{
    PlotStatistics statistics({2}, NaN);
    statistics.update(false, 0, NaN, 4, 1.0);
    EXPECT_TRUE(std::isnan(statistics.values()[0]));
    EXPECT_TRUE(std::isnan(statistics.variances()[0]));
    EXPECT_EQ(statistics.remaining()[0], 1u);
    EXPECT_EQ(statistics.weights()[0], 0u);
    statistics.update(false, 0, 7.0, 2, 0.5);
    EXPECT_EQ(statistics.values()[0], 7.0);
    EXPECT_EQ(statistics.variances()[0], 0.5);
}

TEST(PlotStatisticsTest, CycleWithoutImagesStaysNaNWhateverTheStart)
{
    const PlotStatistics counts({2, 0}, 0.0);
    EXPECT_EQ(counts.values()[0], 0.0);
    EXPECT_EQ(counts.variances()[0], 0.0);
    EXPECT_TRUE(std::isnan(counts.values()[1]));
    EXPECT_TRUE(std::isnan(counts.variances()[1]));
}

TEST(PlotStatisticsTest, ValuePastTheCountdownIsRefused)
{
    PlotStatistics statistics({1, 0}, NaN);
    statistics.update(true, 0, 1.0, 1, 0.0);
    test::expectLoggedThrow<zv::RuntimeError>([&] { statistics.update(true, 0, 1.0, 1, 0.0); },
                                              "countdown <0 is not allowed");
    test::expectLoggedThrow<zv::RuntimeError>([&] { statistics.update(false, 1, NaN, 1, 0.0); },
                                              "countdown <0 is not allowed");
    EXPECT_THROW(statistics.update(true, 2, 1.0, 1, 0.0), std::out_of_range);
    EXPECT_THROW(statistics.update(true, -1, 1.0, 1, 0.0), std::out_of_range);
}

TEST(PlotStatisticsTest, MergeOfRandomImagesEqualsTwoPassStatistics)
{
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<int> sizes(1, 40);
    std::normal_distribution<double> values(50.0, 12.0);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        const int images = 1 + trial * 3;
        PlotStatistics statistics({static_cast<std::uint64_t>(images)}, NaN);
        std::vector<double> all;
        for (int image = 0; image < images; ++image) {
            std::vector<std::pair<storage::CellIndex, double>> objects;
            for (int k = 0, n = sizes(random); k < n; ++k) {
                objects.emplace_back(storage::CellIndex(k), values(random));
                all.push_back(objects.back().second);
            }
            const stats::Stats st = storage::statsFromIndexesValues(objects);
            statistics.update(false, 0, st.mean, st.count, st.stdDev * st.stdDev);
        }
        double mean = 0.0;
        for (const double v : all)
            mean += v;
        mean /= static_cast<double>(all.size());
        double variance = 0.0;
        for (const double v : all)
            variance += (v - mean) * (v - mean);
        variance /= static_cast<double>(all.size());
        EXPECT_NEAR(statistics.values()[0], mean, 1e-12 * std::abs(mean));
        EXPECT_NEAR(statistics.variances()[0], variance, 1e-12 * variance);
        EXPECT_EQ(statistics.weights()[0], all.size());
    }
}

// ---- GroupMetrics ----

/// Cycles 0 to 2; "Area" (3, mean and sum, um2), "Cells" (5, sum only, a Count metric) and "Dry
/// mass" (9, mean only); population 1 "cells" counts, 2 "nuclei" does not. Well (1, 0) has the
/// images of locations 0 and 1 at cycles 0 and 1; nothing at cycle 2.
class GroupMetricsTest : public ::testing::Test
{
protected:
    GroupMetricsTest()
    {
        for (const auto& population : {cells, nuclei}) {
            plots.registerMetric(area, population);
            plots.registerMetric(mass, population);
        }
        plots.registerMetric(count, cells);
    }

    std::set<ImageKey> keys() const
    {
        return {{0, first.quickID()}, {0, second.quickID()}, {1, first.quickID()}, {1, second.quickID()}};
    }

    const storage::MetricEntry area = metric(3, "Mean area", "Total area", "um2", "Object feature");
    const storage::MetricEntry count = metric(5, "", "Cells", "", "Count", "Population");
    const storage::MetricEntry mass = metric(9, "Dry mass", "", "pg", "Object feature", "Mass");
    const storage::PopulationEntry cells{storage::PopulationId(1), "cells", true};
    const storage::PopulationEntry nuclei{storage::PopulationId(2), "nuclei", false};
    const Location first = locationAt(1, 0, 0);
    const Location second = locationAt(1, 0, 1);
    GroupMetrics plots{storage::CycleRange{0, 2, 1}};
};

TEST_F(GroupMetricsTest, GroupJsonIsTheGolden)
{
    GroupPlots& group = plots.addGroup("G1");
    // cells: masks on all four images; values on three (the Count metric misses one image).
    PopulationPlots& c = group.addPopulation(cells, keys(), keys());
    c.addInfo(row(first, 0, 10.0));
    c.addValue(row(first, 0, 10.0), area.id, statsOf(6, 3, 2, 1));
    c.addValue(row(first, 0, 10.0), mass.id, statsOf(9, 3, 3, 0));
    c.addValue(row(first, 0, 10.0), count.id, statsOf(3, 3, 1, 0));
    c.addInfo(row(second, 0, 14.0));
    c.addValue(row(second, 0, 14.0), area.id, statsOf(4, 1, 4, 0));
    c.addValue(row(second, 0, 14.0), mass.id, statsOf(5, 1, 5, 0));
    c.addInfo(row(first, 1, 70.0));
    c.addValue(row(first, 1, 70.0), area.id, statsOf(10, 2, 5, 0));
    c.addValue(row(first, 1, 70.0), mass.id, statsOf(NaN, 0, NaN, NaN));
    c.addValue(row(first, 1, 70.0), count.id, statsOf(2, 2, 1, 0));
    c.addMissingZeroValues();
    // nuclei: one image at cycle 0.
    PopulationPlots& n = group.addPopulation(nuclei, keys(), {{0, first.quickID()}});
    n.addInfo(row(first, 0, 11.0));
    n.addValue(row(first, 0, 11.0), area.id, statsOf(1, 1, 1, 0));
    n.addValue(row(first, 0, 11.0), mass.id, statsOf(2, 1, 2, 0));
    n.addMissingZeroValues();

    const std::string xAxis = R"([{"cycle":0,"timestamp":11.5},{"cycle":1,"timestamp":70},{"cycle":2,"timestamp":0}])";
    const std::string expected =
        R"([{"name":"G1","plots":[)"
        // Count: per image the largest object count (3, 1 at cycle 0; 2 and the unseen 0 at cycle 1).
        R"({"autoscale":false,"group":"Population","name":"Count","values":[)"
        R"({"population":1,"spread":[1,1,null],"values":[2,1,null],"xAxis":)"
        + xAxis
        + R"(}]},)"
          R"({"autoscale":false,"group":"Shape","name":"Mean area [um2]","values":[)"
          R"({"population":1,"spread":[1.224744871391589,0,null],"values":[2.5,5,null],"xAxis":)"
        + xAxis
        + R"(},)"
          R"({"population":2,"spread":[0,null,null],"values":[1,null,null],"xAxis":)"
        + xAxis
        + R"(}]},)"
          R"({"autoscale":false,"group":"Shape","name":"Total area [um2]","values":[)"
          R"({"population":1,"spread":[1,0,null],"values":[5,10,null],"xAxis":)"
        + xAxis
        + R"(},)"
          R"({"population":2,"spread":[0,null,null],"values":[1,null,null],"xAxis":)"
        + xAxis
        + R"(}]},)"
          // Cells: the image of cycle 1 without a value counts as one zero.
          R"({"autoscale":false,"group":"Population","name":"Cells","values":[)"
          R"({"population":1,"spread":[1.5,1,null],"values":[1.5,1,null],"xAxis":)"
        + xAxis
        + R"(}]},)"
          R"({"autoscale":true,"group":"Mass","name":"Dry mass [pg]","values":[)"
          R"({"population":1,"spread":[0.8660254037844386,null,null],"values":[3.5,null,null],"xAxis":)"
        + xAxis
        + R"(},)"
          R"({"population":2,"spread":[0,null,null],"values":[2,null,null],"xAxis":)"
        + xAxis + R"(}]}]}])";
    EXPECT_EQ(compact(plots.toJson()), expected);
}

TEST_F(GroupMetricsTest, CountPlotComesFirstAndStaysWhenNoPopulationCounts)
{
    GroupPlots& group = plots.addGroup("only nuclei");
    PopulationPlots& n = group.addPopulation(nuclei, keys(), {{0, first.quickID()}});
    n.addInfo(row(first, 0, 11.0));
    n.addMissingZeroValues();
    plots.addGroup("empty");
    const QJsonArray json = plots.toJson();
    ASSERT_EQ(json.size(), 2);
    for (const auto& value : json) {
        const QJsonObject countPlot = value.toObject()["plots"].toArray()[0].toObject();
        EXPECT_EQ(countPlot["name"].toString(), "Count");
        EXPECT_EQ(countPlot["group"].toString(), "Population");
        EXPECT_TRUE(countPlot["values"].toArray().isEmpty());
    }
}

TEST_F(GroupMetricsTest, CountPlotAveragesTheImagesWithAMask)
{
    // The second location has no mask of the cells at cycle 0: it is no image of theirs.
    GroupPlots& group = plots.addGroup("G1");
    PopulationPlots& c = group.addPopulation(cells, keys(), {{0, first.quickID()}});
    c.addInfo(row(first, 0, 10.0));
    c.addValue(row(first, 0, 10.0), area.id, statsOf(6, 3, 2, 1));
    c.addMissingZeroValues();
    const QJsonObject countPlot = plots.toJson()[0].toObject()["plots"].toArray()[0].toObject();
    EXPECT_EQ(compact(countPlot["values"].toArray()[0].toObject()["values"].toArray()), "[3,null,null]");
}

TEST_F(GroupMetricsTest, RegistrationEndsWithTheFirstGroup)
{
    plots.addGroup("G1");
    test::expectLoggedThrow<zv::LogicError>([&] { plots.registerMetric(area, cells); },
                                            "Cannot register new metrics when groups have already been created");
}

TEST_F(GroupMetricsTest, ImagesMustBeRegisteredAndKnown)
{
    GroupPlots& group = plots.addGroup("G1");
    PopulationPlots& c =
        group.addPopulation(cells, {{0, first.quickID()}}, {{0, first.quickID()}, {0, second.quickID()}});
    test::expectLoggedThrow<zv::LogicError>([&] { c.addValue(row(first, 0, 1.0), area.id, statsOf(1, 1, 1, 0)); },
                                            "No images registered for cycle 0, location " + first.str()
                                                + ", population cells : did you call addInfo?");
    c.addInfo(row(second, 0, 1.0));
    test::expectLoggedThrow<zv::RuntimeError>([&] { c.addValue(row(second, 0, 1.0), area.id, statsOf(1, 1, 1, 0)); },
                                              "Missing key: <cycle 0, locationID " + std::to_string(second.quickID())
                                                  + "> in object count map");
    EXPECT_THROW(c.addValue(row(first, 0, 1.0), storage::MetricId(77), statsOf(1, 1, 1, 0)), std::out_of_range);
    EXPECT_THROW(c.addInfo(row(first, 3, 1.0)), std::out_of_range);
}

// ---- SingleMetric ----

TEST(SingleMetricTest, RefusesAReversedRangeAsWritten)
{
    test::expectLoggedThrow<zv::LogicError>(
        [] {
            SingleMetric(storage::CycleRange{5, 3, 1});
        },
        "Wrong cycle range: the first cycle (5cannot be greater than the last one "
        "(3)");
}

TEST(SingleMetricTest, CycleIndexTruncatesAndRefusesCyclesBeforeTheFirst)
{
    SingleMetric plots(storage::CycleRange{0, 6, 2});
    plots.setMetric(metric(3, "Mean area", "", "", "Object feature"));
    SingleMetric::Series& series = plots.addPlot("B1").addSeries({storage::PopulationId(1), "p", false}, {});
    EXPECT_EQ(series.indexOfCycle(CycleId(4)), 2);
    EXPECT_EQ(series.indexOfCycle(CycleId(5)), 2);
    SingleMetric later(storage::CycleRange{2, 6, 2});
    SingleMetric::Series& other = later.addPlot("B1").addSeries({storage::PopulationId(1), "p", false}, {});
    test::expectLoggedThrow<zv::LogicError>([&] { other.indexOfCycle(CycleId(1)); },
                                            "The given cycleId (1) cannot be less than the first cycleId (2).");
    test::expectLoggedThrow<zv::LogicError>([&] { other.setTimestamp(row(locationAt(0, 0, 0), 7, 1.0)); },
                                            "Cannot find the cycle 7 in the avaible cycles.");
}

TEST(SingleMetricTest, DisplayNameAndKindFollowTheListedVariant)
{
    struct Case
    {
        storage::MetricEntry entry;
        std::string name;
        std::int32_t kind;
        bool autoscale;
    };
    const std::vector<Case> cases = {
        {metric(3, "Mean area", "", "um2", "Object feature"), "Mean area [um2]", 0, false},
        {metric(3, "", "Total area", "um2", "Object feature"), "Total area [um2]", 1, false},
        {metric(9, "Dry mass", "", "", "Object feature"), "Dry mass", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleMetric plots(storage::CycleRange{0, 1, 1});
        plots.setMetric(c.entry);
        EXPECT_EQ(plots.displayName(), c.name);
        EXPECT_EQ(plots.kind(), c.kind);
        EXPECT_EQ(plots.toJson()[0].toObject()["autoscale"].toBool(), c.autoscale);
    }
}

TEST(SingleMetricTest, JsonAndValuesPerWell)
{
    SingleMetric plots(storage::CycleRange{0, 2, 1});
    plots.setMetric(metric(5, "", "Cells", "", "Count", "Population"));
    SingleMetric::Plot& b1 = plots.addPlot("B1");
    SingleMetric::Series& cells =
        b1.addSeries({storage::PopulationId(1), "cells", true}, {{CycleId(0), 1}, {CycleId(1), 1}});
    cells.setTimestamp(row(locationAt(1, 0, 0), 1, 60.0));
    cells.setStatistics(row(locationAt(1, 0, 0), 1, 60.0), statsOf(4, 1, 0, 0));
    SingleMetric::Series& other = b1.addSeries({storage::PopulationId(2), "other", false}, {{CycleId(2), 1}});
    other.setStatistics(row(locationAt(1, 0, 0), 2, 90.0), statsOf(7, 1, 0, 2));
    plots.addPlot("A2").addSeries({storage::PopulationId(1), "cells", true}, {});

    const std::string axis0 =
        R"([{"cycle":0,"timestamp":null},{"cycle":1,"timestamp":60},{"cycle":2,"timestamp":null}])";
    const std::string axis =
        R"([{"cycle":0,"timestamp":null},{"cycle":1,"timestamp":null},{"cycle":2,"timestamp":null}])";
    EXPECT_EQ(compact(plots.toJson()),
              R"([{"autoscale":false,"metricGroup":"Population","metricName":"Cells","plots":[)"
              R"({"values":[{"bioPopName":"cells","spread":[0,0,null],"values":[0,4,null],"xAxis":)"
                  + axis0
                  + R"(},)"
                    R"({"bioPopName":"other","spread":[null,null,2],"values":[null,null,7],"xAxis":)"
                  + axis
                  + R"(}],"wellOrGroupName":"B1"},)"
                    R"({"values":[{"bioPopName":"cells","spread":[null,null,null],"values":[null,null,null],)"
                    R"("xAxis":)"
                  + axis + R"(}],"wellOrGroupName":"A2"}]}])");

    const ValuesPerWell wells = plots.valuesPerWell();
    ASSERT_EQ(wells.size(), 2u);
    const WellAddress b1Address = wellAddressFromString("B1");
    const auto& b1Values = wells.at({b1Address.x().value(), b1Address.y().value()});
    ASSERT_EQ(b1Values.size(), 6u);
    EXPECT_EQ(b1Values[1], 4.0);
    EXPECT_TRUE(std::isnan(b1Values[3]));
    EXPECT_EQ(b1Values[5], 7.0);
    const WellAddress a2Address = wellAddressFromString("A2");
    EXPECT_EQ(wells.at({a2Address.x().value(), a2Address.y().value()}).size(), 3u);
}

TEST(MetricListEntryTest, JsonNamesTheVariantWithItsUnit)
{
    MetricListEntry entry{metric(3, "Mean area", "", "um2", "Object feature"), false, QJsonArray{1, 2}};
    EXPECT_EQ(compact(entry.toJson()), R"({"autoscale":false,"description":"about ","group":"Shape","id":3,)"
                                       R"("name":"Mean area [um2]","populations":[1,2]})");
    entry.entry.unit.clear();
    entry.autoscale = true;
    EXPECT_EQ(entry.toJson()["name"].toString(), "Mean area");
    EXPECT_TRUE(entry.toJson()["autoscale"].toBool());
}

} // namespace
} // namespace zv::kelvo_analytics
