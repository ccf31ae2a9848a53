// Storing the metrics and events of a segmentation result into a real .seg file, in the write
// transaction that already holds the result, its MIPs and populations; the rows are counted by
// the sqlite3 shell once the transaction has ended.

#include "metrics/MetricsManager.h"

#include <kelvo_analytics/testing/ReaderHoldingTheFile.h>
#include <kelvo_analytics/protocols/InputFileList.h>
#include <kelvo_analytics/protocols/Script.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <data_ops/testing/SegBuilder.h>
#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <record_store/SegmentationStorage.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace zv::kelvo_analytics {
namespace {

using namespace std::chrono_literals;
using data_ops::testing::locationAt;
using data_ops::testing::riPlane;
using protocols::Population;

// Set for each population the tests pass in, so no output is left out because of a missing flag.
constexpr std::uint32_t ALL_FLAGS =
    Population::ComputeCount | Population::ExportSingleMetrics | Population::ExportFovMetrics;

/// The test package's metric database: metrics 3 ("Area") and 20 ("Mean intensity"), version 5.
MetricDatabase packageMetrics()
{
    return MetricDatabase::loadMetricsDatabase(testing::testPackage().at("metrics.json"));
}

/// A second connection that reads the file until it is destroyed: SQLite refuses to commit a
/// write while it does.
/// A .seg with, in one open write transaction, the result "run", two MIPs (B1 at cycles 0 and 1,
/// named "B1_c0" and "B1_c1") and populations 1 and 2 (0 as well, for the default population).
class StoreMetricsTest : public ::testing::Test
{
protected:
    // Builds the state in which storeMetrics is called, and leaves the transaction open for it to
    // end. Nothing is committed yet, so after a rollback the tables are empty for other processes,
    // even those filled here.
    StoreMetricsTest()
    {
        m_result = m_builder.addResult("run");
        for (int cycle : {0, 1}) {
            // Both MIPs lie at the same location and differ in their cycle: m_mips gets two names,
            // while m_locations ends with one entry, as the second round writes the same key
            // again.
            const auto [locationId, mipId] = m_builder.transaction().addMip(
                locationAt(2, 1, 0), CycleId(cycle),
                riPlane(4, 4, locationAt(2, 1, 0), cycle, 1.33f, 0.001f, 1.33, 1.40, 10.0 + cycle));
            m_mips["B1_c" + std::to_string(cycle)].mipId = mipId;
            m_locations[locationAt(2, 1, 0).quickID()] = locationId;
        }
        // All three rows exist in each test. An event that names population 0 is therefore refused
        // because of the list given to storeMetrics, and not because the row is missing.
        for (int population : {0, 1, 2})
            m_builder.addPopulation(m_result, storage::PopulationId(population), "p" + std::to_string(population));
    }

    std::pair<std::int32_t, bool> store(const std::vector<Population>& populations,
                                        std::shared_ptr<storage::SegmentationWriteTransaction> transaction)
    {
        // The tables are read from "metrics" and the events from "run", the folders that
        // writeTable and writeEvents fill. The two maps lead from the names in the tables and the
        // quick ids in the events to the rows of the file.
        return MetricsManager::storeMetrics(transaction, m_metrics, (m_folder / "metrics").string(),
                                            (m_folder / "run").string(), populations, m_result, m_mips, m_locations);
    }
    std::pair<std::int32_t, bool> store(const std::vector<Population>& populations)
    {
        return store(populations, m_builder.shared());
    }

    // Success answers the id of the result that was passed in, with true; failure answers -1 with
    // false.
    std::pair<std::int32_t, bool> stored() const { return {static_cast<std::int32_t>(m_result.value()), true}; }

    void writeTable(const std::string& name, const std::string& content) const
    {
        m_folder.writeFile("metrics/" + name, content);
    }

    /// Two events at B1 of population, one with a time stamp, one without.
    void writeEvents(int population = 1) const
    {
        const std::string quickId = std::to_string(locationAt(2, 1, 0).quickID());
        // The value is inserted as it stands: a string has to bring its own quotes, while numbers
        // and null go in bare.
        const auto child = [](const std::string& name, const std::string& type, const std::string& value) {
            return "{\"name\": \"" + name + "\", \"displayname\": \"\", \"type\": \"" + type + "\", \"value\": " + value
                   + "}";
        };
        const auto event = [&](int occurrence, const std::string& timestamp) {
            return "{\"name\": \"e" + std::to_string(occurrence)
                   + "\", \"displayname\": \"\", \"type\": \"group\", \"value\": ["
                   + child("occurrence", "int", std::to_string(occurrence)) + ", "
                   + child("text", "string", "\"division\"") + ", " + child("location", "int", quickId) + ", "
                   + child("population", "int", std::to_string(population)) + ", "
                   + child("timestamp", "duration", timestamp) + ", " + child("color", "string", "\"#ff0000\"") + "]}";
        };
        // Two occurrences, 0 and 1, at the same location and population; the second has null for
        // its time stamp.
        m_folder.writeFile("run/events.json", "{\"name\": \"events\", \"displayname\": \"\", \"type\": \"group\", "
                                              "\"value\": ["
                                                  + event(0, "12.5") + ", " + event(1, "null") + "]}");
    }

    /// The sqlite3 shell's answer on the file as other processes see it.
    std::string shell(const std::string& sql) const
    {
        // Being another process, the shell sees committed rows only, so what an open or rolled
        // back transaction wrote counts as 0. Read-only mode keeps the check itself from changing
        // the file.
        const auto outcome = zv::test::runProgram({"sqlite3", "-readonly", m_seg.path().string(), sql});
        // A failed query would otherwise hand its error text to the comparison as if it were data.
        EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
        return outcome.output;
    }
    std::string count(const std::string& table) const { return shell("SELECT count(*) FROM " + table + ";"); }

    zv::test::TemporaryDir m_folder;
    // Declared before the builder, which works on its storage, so the file outlives the builder
    // and its transaction.
    data_ops::testing::SegFile m_seg;
    data_ops::testing::SegBuilder m_builder{m_seg.storage()};
    storage::ResultId m_result;
    protocols::MipsByName m_mips;
    protocols::LocationIdsByQuickId m_locations;
    const MetricDatabase m_metrics = packageMetrics();
};

// A single population is read from cell_metrics.csv. A numbered table lies beside it with an
// object 9, which would show up among the values if the wrong file were read.
TEST_F(StoreMetricsTest, OnePopulationReadsTheTableWithoutNumberAndCommits)
{
    // The headings after Mask and Cell are metric ids. The last cell is empty and gives no row, so
    // six cells become five values. The statistics follow from them: in B1_c0, metric 3 has the
    // mean (250 + 180) / 2 = 215 and metric 20 the mean (12.5 + 11) / 2 = 11.75.
    writeTable("cell_metrics.csv", "Mask,Cell,3,20\nB1_c0,1,250,12.5\nB1_c0,2,180,11\nB1_c1,1,260,\n");
    // The numbered table of population 1 is not the one of a single population.
    writeTable("cell_metrics1.csv", "Mask,Cell,3\nB1_c0,9,1\n");
    writeEvents();
    zv::test::LogCapture log;
    EXPECT_EQ(store({Population(1, "cells", storage::Colormap(), ALL_FLAGS)}), stored());
    EXPECT_TRUE(log.contains(" Storing metrics started", spdlog::level::info));
    // storeMetrics ends the transaction itself, so the caller must not write through it
    // afterwards.
    EXPECT_FALSE(m_builder.transaction().isOpen());

    EXPECT_EQ(count("segmentation_result"), "1\n");
    EXPECT_EQ(shell("SELECT population_id, object_index, metric_id, value FROM metric_value ORDER BY mip_id, "
                    "object_index, metric_id;"),
              "1|1|3|250.0\n1|1|20|12.5\n1|2|3|180.0\n1|2|20|11.0\n1|1|3|260.0\n");
    // The values name their metrics by id alone, so the package's definitions are stored with
    // them; a new file does not have metric 20 yet.
    EXPECT_EQ(shell("SELECT id, name, unit, mean_name, sum_name, group_name FROM metric WHERE id IN (3, 20) ORDER BY "
                    "id;"),
              "3|Area|px|Mean area|Total area|Shape\n20|Mean intensity||Mean intensity||Intensity\n");
    // The per-image statistics of each (MIP, metric) come with the values.
    EXPECT_EQ(shell("SELECT metric_id, object_count, mean FROM metric_per_well_value ORDER BY mip_id, metric_id;"),
              "3|2|215.0\n20|2|11.75\n3|1|260.0\n");
    // The time stamp of 12.5 seconds is stored as 12500 milliseconds. The second event has a
    // colour in the file as well, but without a time stamp both its elapsed time and its colour
    // come back empty.
    EXPECT_EQ(shell("SELECT loc_id, population_id, occurrence, text, elapsed, color FROM event ORDER BY occurrence;"),
              std::to_string(m_locations.begin()->second.value()) + "|1|0|division|12500|#ff0000\n"
                  + std::to_string(m_locations.begin()->second.value()) + "|1|1|division||\n");
}

// With two populations, each is read from the table that bears its number, and the tables may hold
// different metrics. Now it is the table without a number that has to be ignored, again marked by
// an object 9.
TEST_F(StoreMetricsTest, SeveralPopulationsReadTheirNumberedTables)
{
    writeTable("cell_metrics1.csv", "Mask,Cell,3\nB1_c0,1,100\nB1_c0,2,200\n");
    writeTable("cell_metrics2.csv", "Mask,Cell,20\nB1_c1,5,0.5\n");
    writeTable("cell_metrics.csv", "Mask,Cell,3\nB1_c0,9,1\n");
    EXPECT_EQ(store({Population(1, "cells", storage::Colormap(), ALL_FLAGS),
                     Population(2, "nuclei", storage::Colormap(), ALL_FLAGS)}),
              stored());
    EXPECT_EQ(shell("SELECT population_id, object_index, metric_id, value FROM metric_value ORDER BY population_id, "
                    "object_index;"),
              "1|1|3|100.0\n1|2|3|200.0\n2|5|20|0.5\n");
    EXPECT_EQ(count("event"), "0\n");
}

// An empty list stands for population 0, which is read from the table without a number, as a
// single population is.
TEST_F(StoreMetricsTest, NoPopulationsReadTheTableOfTheDefaultPopulation)
{
    writeTable("cell_metrics.csv", "Mask,Cell,3\nB1_c0,1,100\n");
    EXPECT_EQ(store({}), stored());
    EXPECT_EQ(shell("SELECT population_id, object_index FROM metric_value;"), "0|1\n");
}

// The first table is in order and the second is missing. A result with the values of one
// population only must not remain, so the whole transaction has to go.
TEST_F(StoreMetricsTest, AMissingSecondTableLeavesNothingOfTheTransaction)
{
    writeTable("cell_metrics1.csv", "Mask,Cell,3\nB1_c0,1,100\n");
    writeEvents();
    zv::test::LogCapture log;
    EXPECT_EQ(store({Population(1, "cells", storage::Colormap(), ALL_FLAGS),
                     Population(2, "nuclei", storage::Colormap(), ALL_FLAGS)}),
              std::make_pair(-1, false));
    EXPECT_TRUE(log.contains(" Misformed or unexisting file " + (m_folder / "metrics" / "cell_metrics2.csv").string(),
                             spdlog::level::err));
    EXPECT_FALSE(m_builder.transaction().isOpen());
    // The result, the MIPs and the populations were written by the fixture before the call, but in
    // the same transaction, so they disappear along with the values.
    for (const std::string table :
         {"segmentation_result", "mip", "population", "metric_value", "metric_per_well_value", "event"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(table), "0\n");
    }
    // Only the definitions the file came with: not the package's metric 20.
    EXPECT_EQ(shell("SELECT count(*) FROM metric WHERE id = 20;"), "0\n");
}

// Unlike a missing table, a missing events file is no failure: it is logged as information and the
// metrics are committed.
TEST_F(StoreMetricsTest, WithoutEventsFileTheMetricsAreStillCommitted)
{
    writeTable("cell_metrics.csv", "Mask,Cell,3\nB1_c0,1,100\n");
    zv::test::LogCapture log;
    EXPECT_EQ(store({Population(1, "cells", storage::Colormap(), ALL_FLAGS)}), stored());
    EXPECT_TRUE(log.contains(" No events file to parse", spdlog::level::info));
    EXPECT_EQ(count("metric_value"), "1\n");
    EXPECT_EQ(count("event"), "0\n");
}

TEST_F(StoreMetricsTest, AnEventAtAnUnknownLocationRollsEverythingBack)
{
    writeTable("cell_metrics.csv", "Mask,Cell,3\nB1_c0,1,100\n");
    writeEvents();
    // The table is valid and the location's row is in the transaction; emptying the map alone
    // makes the quick id of the events unknown, and the metrics have to be undone with them.
    m_locations.clear();
    EXPECT_EQ(store({Population(1, "cells", storage::Colormap(), ALL_FLAGS)}), std::make_pair(-1, false));
    EXPECT_EQ(count("metric_value"), "0\n");
    EXPECT_EQ(count("segmentation_result"), "0\n");
}

/// An event the result cannot hold: its population or its location.
struct RefusedEvents
{
    const char* name;
    int population;
    // The populations given to storeMetrics; an event's population is checked against their
    // numbers.
    std::vector<Population> populations;
    // When false, the test empties m_locations before the call, so that no quick id can be found.
    bool knownLocation;
    // The full text, expected both as the failure handed to the caller and in the error log.
    std::string reason;
};

// Deriving from the fixture gives each case its own file and its own open transaction.
class StoreMetricsRefusalTest : public StoreMetricsTest, public ::testing::WithParamInterface<RefusedEvents>
{
};

// The reasons list the numbers that would have been accepted, (1) or (1, 2), so the texts also
// show that the list given for the case was the one consulted.
INSTANTIATE_TEST_SUITE_P(
    Events, StoreMetricsRefusalTest,
    ::testing::Values(
        RefusedEvents{"DefaultPopulationOfAPackageThatDeclaresOne",
                      0,
                      {Population(1, "cells", storage::Colormap(), ALL_FLAGS)},
                      true,
                      "The protocol's event 0 names population 0, which is not one of its populations (1)"},
        RefusedEvents{"ThirdPopulationOfTwo",
                      3,
                      {Population(1, "cells", storage::Colormap(), ALL_FLAGS),
                       Population(2, "nuclei", storage::Colormap(), ALL_FLAGS)},
                      true,
                      "The protocol's event 0 names population 3, which is not one of its populations (1, 2)"},
        RefusedEvents{"LocationTheAcquisitionDoesNotHold",
                      1,
                      {Population(1, "cells", storage::Colormap(), ALL_FLAGS)},
                      false,
                      "The protocol's events name a location the acquisition does not hold"}),
    [](const ::testing::TestParamInfo<RefusedEvents>& info) { return std::string(info.param.name); });

TEST_P(StoreMetricsRefusalTest, RollsEverythingBackWithTheReason)
{
    const RefusedEvents& c = GetParam();
    // One population reads the table without a number, two read the numbered ones. All three are
    // written, so the tables are in order in each case and only the events can be the cause of the
    // refusal.
    for (const std::string name : {"cell_metrics.csv", "cell_metrics1.csv", "cell_metrics2.csv"})
        writeTable(name, "Mask,Cell,3\nB1_c0,1,100\n");
    writeEvents(c.population);
    if (!c.knownLocation)
        m_locations.clear();
    zv::test::LogCapture log;
    std::string failure;
    // Called directly, because store() does not pass on the last argument, through which the
    // reason comes back.
    EXPECT_EQ(MetricsManager::storeMetrics(m_builder.shared(), m_metrics, (m_folder / "metrics").string(),
                                           (m_folder / "run").string(), c.populations, m_result, m_mips, m_locations,
                                           &failure),
              std::make_pair(-1, false));
    EXPECT_EQ(failure, c.reason);
    EXPECT_TRUE(log.contains(" " + c.reason, spdlog::level::err));
    EXPECT_FALSE(m_builder.transaction().isOpen());
    EXPECT_EQ(count("segmentation_result"), "0\n");
    EXPECT_EQ(count("event"), "0\n");
}

// A null transaction is refused with the same answer as any other failure, although there is
// nothing to roll back.
TEST_F(StoreMetricsTest, AnEmptyPointerIsNotAValidTransaction)
{
    writeTable("cell_metrics.csv", "Mask,Cell,3\nB1_c0,1,100\n");
    zv::test::LogCapture log;
    EXPECT_EQ(store({Population(1, "cells", storage::Colormap(), ALL_FLAGS)}, nullptr), std::make_pair(-1, false));
    EXPECT_TRUE(log.contains("MetricsManager:", spdlog::level::err));
    EXPECT_TRUE(log.contains(" Not a valid transaction", spdlog::level::err));
    // The caller's own transaction was not touched.
    EXPECT_TRUE(m_builder.transaction().isOpen());
}

// The refusal comes at the very last step, when the rows are already written. It still has to end
// as a failure with the transaction closed, or the file would stay locked for the next writer.
TEST_F(StoreMetricsTest, ARefusedCommitIsAFailureAndFreesTheFile)
{
    writeTable("cell_metrics.csv", "Mask,Cell,3\nB1_c0,1,100\n");
    {
        // Reads the file until the end of this block. The failed commit is checked while the
        // reader is there; the checks after the block need the file free again.
        testing::ReaderHoldingTheFile reader(m_seg.path().string(), "location");
        EXPECT_EQ(store({Population(1, "cells", storage::Colormap(), ALL_FLAGS)}), std::make_pair(-1, false));
        EXPECT_FALSE(m_builder.transaction().isOpen());
    }
    EXPECT_EQ(count("segmentation_result"), "0\n");
    EXPECT_EQ(count("metric_value"), "0\n");
    // No lock is left behind: the next write transaction opens at once.
    auto next = std::async(std::launch::async, [this] {
        // Run in another thread, so that a lock left behind shows as a wait that runs out and not
        // as a call that hangs here.
        auto transaction = m_seg.storage().writeTransaction();
        return transaction->rollback();
    });
    // get() has no time limit of its own, so the wait that has one comes first.
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(next.get());
}

// The table and the events are not written by hand here: the package's own metrics and
// postprocessing steps make them from a generated image. storeMetrics then stores them, and Python
// compares the table with the database.
TEST_F(StoreMetricsTest, TheTestPackagesMetricsStepIsStoredValueForValue)
{
    // In a fresh process: the interpreter is started from this thread, after which the thread
    // sanitizer no longer sees its locks (Qt 6.4 starts a process with a vfork-like clone).
    if (!zv::test::inFreshProcess())
        return;
    const auto python = testing::linkPython(m_folder.path().string());
    // The name without its ending is B1_c0, under which the fixture has registered the first MIP;
    // the mask has the same name in a folder of its own.
    const std::string image = (m_folder / "B1_c0.tif").string();
    const std::string mask = (m_folder / "masks" / "B1_c0.tif").string();
    // A 64 x 64 gradient and a mask of five labelled squares of different sizes.
    const auto written = zv::test::runProgram({testing::systemPython().string(), "-c",
                                               "import os, sys, numpy, tifffile\n"
                                               "y, x = numpy.mgrid[0:64, 0:64]\n"
                                               "tifffile.imwrite(sys.argv[1], (100 + x + 2 * y).astype(numpy.uint16))\n"
                                               "labels = numpy.zeros((64, 64), numpy.uint16)\n"
                                               "for label, (top, left, side) in enumerate([(2, 2, 5), (2, 30, 7), (30, "
                                               "10, 3), (40, 40, 9), (55, 5, 4)], 1):\n"
                                               "    labels[top:top + side, left:left + side] = label\n"
                                               "os.makedirs(os.path.dirname(sys.argv[2]), exist_ok=True)\n"
                                               "tifffile.imwrite(sys.argv[2], labels)\n",
                                               image, mask});
    ASSERT_EQ(written.exitCode, 0) << written.output;

    // The 30 seconds given here come back as the event's elapsed time of 30000 milliseconds, and
    // the quick id is the one known to m_locations.
    const protocols::InputMip mip(image, 1.0, std::chrono::duration<double>(30.0), locationAt(2, 1, 0).quickID(),
                                  "input_mip", "");
    const protocols::InputFileList input({mip}, {protocols::InputMask(mask, "input_mask", "")}, "input_file_list", "");
    const auto module = testing::zipPackage(testing::testPackage());
    protocols::Script metricsStep(*module, protocols::Script::Step::ProcessingMetrics);
    // The outputs go into "metrics" and, for the step after it, into "run", because store() reads
    // the tables and the events from there.
    metricsStep.run(python, protocols::Script::Input(input), (m_folder / "metrics").string(), {}, {}, {}, {},
                    [](double) {});
    protocols::Script eventsStep(*module, protocols::Script::Step::Postprocessing);
    eventsStep.run(python, protocols::Script::Input(input), (m_folder / "run").string(), {}, {}, {}, {"--metrics"},
                   [](double) {});

    // The package's one population, numbered as the engine numbers it: its events name it.
    EXPECT_EQ(store({Population(1, "Cell", storage::Colormap(), ALL_FLAGS)}), stored());
    // The fixture has a second MIP that no image was made for, so the checks are limited to the id
    // of this one.
    const std::string mipId = std::to_string(m_mips.at("B1_c0").mipId);
    // The mask has five labelled squares and the package two metrics, so each metric has five
    // values.
    EXPECT_EQ(shell("SELECT metric_id, count(*) FROM metric_value WHERE mip_id = " + mipId
                    + " GROUP BY metric_id ORDER BY metric_id;"),
              "3|5\n20|5\n");
    EXPECT_EQ(shell("SELECT population_id, text, elapsed FROM event;"), "1|5 objects in B1_c0|30000\n");
    // Python reads the table and the file on its own: every cell is stored under its object and metric.
    const auto compared = zv::test::runProgram(
        {testing::systemPython().string(), "-c",
         "import csv, sqlite3, sys\n"
         "rows = list(csv.reader(open(sys.argv[1])))\n"
         "metrics = [int(m) for m in rows[0][2:]]\n"
         "table = {(int(r[1]), m): float(v) for r in rows[1:] for m, v in zip(metrics, r[2:])}\n"
         "db = sqlite3.connect('file:' + sys.argv[2] + '?mode=ro', uri=True)\n"
         "stored = {(o, m): v for o, m, v in db.execute("
         "'SELECT object_index, metric_id, value FROM metric_value WHERE mip_id = ' + sys.argv[3])}\n"
         "print(len(table), sorted({o for o, _ in table}), stored == table)\n",
         (m_folder / "metrics" / "cell_metrics.csv").string(), m_seg.path().string(), mipId});
    // Five objects with two metrics make ten cells. The last word is True only if both sides hold
    // the same keys and exactly equal numbers, so no rounding may happen between the table and the
    // database.
    EXPECT_EQ(compared.output, "10 [1, 2, 3, 4, 5] True\n");
}

} // namespace
} // namespace zv::kelvo_analytics
