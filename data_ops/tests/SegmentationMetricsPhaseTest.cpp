#include "ExtractionRun.h"
#include "phases/SegmentationMetricsPhase.h"

#include <data_ops/testing/SegBuilder.h>

#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zv::data_ops {
namespace {

namespace fs = boost::filesystem;
using storage::PopulationId;
using storage::ResultId;
using test::filesBelow;
using test::readAll;
using testing::AREA_METRIC;
using testing::COUNT_METRIC;
using testing::VOLUME_METRIC;

constexpr int SIDE = 64;
using test::halvesMask;

/// The .seg of this program. Result M (protocol type MIP) measured at B3 at cycle 0 (59.9 s) and
/// cycle 1 (3725.4 s):
/// - "cells" (1), export name "Cells export": Area 2 and 4 (objects 1, 2) then 3 and 7; Volume
///   10 (object 1) at cycle 0 and only stored statistics at cycle 1; Count 1 and 1 at cycle 0;
/// - "big" (2): objects {2} of the cells' masks; its own row "big" and then a row "big" filtered
///   by the cells without the field-of-view table;
/// - "quiet" (3): both export flags off;
/// - "fovonly" (4): only the field-of-view table, without count; Area 6 at cycle 0.
/// Result F (protocol type Fluo): "cells" (1), export name "exp", Count 1 at cycle 0.
class SegmentationMetricsPhaseTest : public ::testing::Test
{
protected:
    SegmentationMetricsPhaseTest()
    {
        testing::SegBuilder builder(m_seg.storage());
        m_m = builder.addResult("M");
        m_f = builder.addResult("F", std::nullopt, ProtocolType::Fluo);
        const std::int64_t first = builder.addMip(m_b3, CycleId(0), SIDE, SIDE, 59.9);
        const std::int64_t second = builder.addMip(m_b3, CycleId(1), SIDE, SIDE, 3725.4);

        testing::PopulationExport cells;
        cells.colors = {"ff0000"};
        cells.metricExportName = "Cells export";
        builder.addPopulation(m_m, PopulationId(1), "cells", cells);
        builder.addPopulation(m_m, PopulationId(2), "big", {"00ff00"});
        builder.addMetricsExport(m_m, PopulationId(2), {m_m, PopulationId(1)}, "big", true, true, false);
        testing::PopulationExport quiet;
        quiet.exportSingleMetrics = false;
        quiet.exportFovMetrics = false;
        builder.addPopulation(m_m, PopulationId(3), "quiet", quiet);
        testing::PopulationExport fovOnly;
        fovOnly.exportSingleMetrics = false;
        fovOnly.computeCount = false;
        builder.addPopulation(m_m, PopulationId(4), "fovonly", fovOnly);
        testing::PopulationExport fluo;
        fluo.metricExportName = "exp";
        builder.addPopulation(m_f, PopulationId(1), "cells", fluo);

        for (const CycleId cycle : {CycleId(0), CycleId(1)}) {
            builder.addMask(m_m, PopulationId(1), m_b3, cycle, halvesMask());
            builder.addMaskObjects(m_m, PopulationId(2), PopulationId(1), m_b3, cycle, {2});
        }
        builder.addMetricValues(m_m, PopulationId(1), first, AREA_METRIC, {{1, 2.0}, {2, 4.0}});
        builder.addMetricValues(m_m, PopulationId(1), second, AREA_METRIC, {{1, 3.0}, {2, 7.0}});
        builder.addMetricValues(m_m, PopulationId(1), first, VOLUME_METRIC, {{1, 10.0}});
        builder.addMetricStats(m_m, PopulationId(1), second, VOLUME_METRIC,
                               stats::Stats{84.0, 2, 42.0, 1.5, 0.25, 40.0, 41.0, 43.0, 44.0});
        builder.addMetricValues(m_m, PopulationId(1), first, COUNT_METRIC, {{1, 1.0}, {2, 1.0}});
        builder.addMetricValues(m_m, PopulationId(4), first, AREA_METRIC, {{1, 6.0}});
        builder.addMetricValues(m_f, PopulationId(1), first, COUNT_METRIC, {{1, 1.0}});
        builder.commit();
    }

    /// Runs the metrics phase of result into a new metrics folder.
    void run(ResultId result, const std::string& name)
    {
        SegmentationMetricsPhase phase(metrics(), m_seg.storage(), result, name);
        phase.procedure();
    }

    fs::path metrics() const { return fs::path(m_out.path().string()) / "metrics"; }

    testing::SegFile m_seg;
    zv::test::TemporaryDir m_out;
    ResultId m_m;
    ResultId m_f;
    const Location m_b3 = testing::locationAt(1, 2, 0);
};

/// The header row and the rows of a table, each later row starting with CR LF.
std::string table(const std::vector<std::string>& rows)
{
    std::string text;
    for (const std::string& row : rows)
        text += (text.empty() ? "" : "\r\n") + row;
    return text;
}

/// The statistics columns of one metric label.
std::string statisticsHeader(const std::string& label)
{
    std::string text = "\"Mean " + label + "\"";
    for (const char* column : {"Standard deviation", "Variation coefficient", "2.5th quantile", "25th quantile",
                               "75th quantile", "97.5th quantile"})
        text += ",\"" + std::string(column) + " of " + label + "\"";
    return text;
}

TEST_F(SegmentationMetricsPhaseTest, TablesOfAResultAreWrittenByteForByte)
{
    run(m_m, "M");
    const std::string objectsHeader = R"("Well","Cycle","Time","Object Index","Count","Area [um2]","Volume [um3]")";
    const std::string statsHeader =
        R"("Well","Cycle","Time",)" + statisticsHeader("Area [um2]") + "," + statisticsHeader("Volume [um3]");
    // Cycles are written from 1; 59.9 s is 00:00:59; NaN (no value, no statistics) is an empty
    // field; the statistics of cycle 2's volume are the stored ones, those of the filtered
    // population "big" always its own (object 2 only).
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Cells export/Cells export metrics - M.csv",
         table({objectsHeader, R"("B3",1,"00:00:59",1,1,2,10)", R"("B3",1,"00:00:59",2,1,4,)",
                R"("B3",2,"01:02:05",1,,3,)", R"("B3",2,"01:02:05",2,,7,)"})},
        {"Cells export/Cells export metrics stats - M.csv",
         table({statsHeader, R"("B3",1,"00:00:59",3,1,0.333333,2.05,2.5,3.5,3.95,10,0,0,10,10,10,10)",
                R"("B3",2,"01:02:05",5,2,0.4,3.1,4,6,6.9,42,1.5,0.25,40,41,43,44)"})},
        {"Cells export/FOV Cells export metrics - M.csv",
         table({R"("Well","Cycle","Time","Count","Cells","Total area [um2]")", R"("B3",1,"00:00:59",2,2,6)",
                R"("B3",2,"01:02:05",2,,10)"})},
        // The filtered row named like the population's own row replaced that row's files: no
        // field-of-view table is left.
        {"big/big metrics - M.csv",
         table({objectsHeader, R"("B3",1,"00:00:59",2,1,4,)", R"("B3",2,"01:02:05",2,,7,)"})},
        {"big/big metrics stats - M.csv", table({statsHeader, R"("B3",1,"00:00:59",4,0,0,4,4,4,4,,,,,,,)",
                                                 R"("B3",2,"01:02:05",7,0,0,7,7,7,7,,,,,,,)"})},
        // No per-object table: no statistics table, although Area has a mean name.
        {"fovonly/FOV fovonly metrics - M.csv",
         table({R"("Well","Cycle","Time","Total area [um2]")", R"("B3",1,"00:00:59",6)"})},
    };
    std::set<std::string> names;
    for (const auto& [name, content] : expected) {
        names.insert(name);
        EXPECT_EQ(readAll(metrics() / name), content) << name;
    }
    EXPECT_EQ(filesBelow(metrics()), names);
    // Both flags off: the row's folder and no file.
    EXPECT_TRUE(fs::is_directory(metrics() / "quiet"));
    EXPECT_TRUE(fs::is_empty(metrics() / "quiet"));
}

TEST_F(SegmentationMetricsPhaseTest, AFluoResultWritesUnderThePopulationName)
{
    run(m_f, "F");
    // Count has no mean name: no statistics table.
    EXPECT_EQ(filesBelow(metrics()),
              (std::set<std::string>{"cells/FOV exp metrics - F.csv", "cells/exp metrics - F.csv"}));
    EXPECT_EQ(readAll(metrics() / "cells" / "exp metrics - F.csv"),
              table({R"("Well","Cycle","Time","Object Index","Count")", R"("B3",1,"00:00:59",1,1)"}));
    EXPECT_EQ(readAll(metrics() / "cells" / "FOV exp metrics - F.csv"),
              table({R"("Well","Cycle","Time","Count","Cells")", R"("B3",1,"00:00:59",1,1)"}));
    EXPECT_FALSE(fs::exists(metrics() / "exp"));
}

TEST_F(SegmentationMetricsPhaseTest, ARerunEmptiesTheFoldersItWritesInto)
{
    run(m_m, "M");
    run(m_f, "F");
    std::ofstream(metrics() / "cells" / "stale.csv") << "old";
    std::ofstream(metrics() / "quiet" / "stale.csv") << "old";
    std::ofstream(metrics() / "mine.txt") << "mine";
    run(m_f, "F");
    run(m_m, "M");
    EXPECT_FALSE(fs::exists(metrics() / "cells" / "stale.csv"));
    EXPECT_FALSE(fs::exists(metrics() / "quiet" / "stale.csv"));
    EXPECT_TRUE(fs::exists(metrics() / "mine.txt"));
}

} // namespace
} // namespace zv::data_ops
