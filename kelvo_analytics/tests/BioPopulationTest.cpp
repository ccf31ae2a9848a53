#include <kelvo_analytics/testing/ReaderHoldingTheFile.h>
#include <kelvo_analytics/BioPopulation.h>

#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zv::kelvo_analytics {
namespace {

using storage::FluoChannelResponse;

/// One .seg file in a folder of its own, opened by the record store, with one result.
class BioPopulationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_store.openSegmentation(m_path.string());
        const auto writing = m_store.getCurrentSegmentation().writeTransaction();
        storage::ResultEntry::Protocol protocol;
        protocol.name = "Fluo count";
        m_result = writing->addResult("cells", protocol, storage::CycleRange{0, 0, 1}, {}, {}).id;
        m_other = writing->addResult("other", protocol, storage::CycleRange{0, 0, 1}, {}, {}).id;
        ASSERT_TRUE(writing->commit());
    }

    void TearDown() override { m_store.closeCurrentSegmentation(); }

    std::uint64_t result() const { return static_cast<std::uint64_t>(m_result.value()); }

    /// The sqlite3 shell's answer, on the file as other processes see it.
    std::string shell(const std::string& sql) const
    {
        const auto outcome = test::runProgram({"sqlite3", "-readonly", m_path.string(), sql});
        EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
        return outcome.output;
    }

    test::TemporaryDir m_folder;
    std::filesystem::path m_path = m_folder / "cells.seg";
    storage::RecordStore m_store{storage::StorageType::Sqlite3};
    storage::ResultId m_result;
    storage::ResultId m_other;
};

const std::vector<BioPopulation> TWO_POPULATIONS = {
    {4,
     "Alive",
     {{FluoChannel::GFP, FluoChannelResponse::Positive}, {FluoChannel::RFP, FluoChannelResponse::Negative}}},
    {7, "Dead", {{FluoChannel::DAPI, FluoChannelResponse::Disregarded}}},
};

std::vector<BioPopulation> byId(std::vector<BioPopulation> populations)
{
    std::sort(populations.begin(), populations.end(),
              [](const BioPopulation& a, const BioPopulation& b) { return a.id < b.id; });
    return populations;
}

TEST_F(BioPopulationTest, PopulationsWrittenReadBackEqual)
{
    ASSERT_TRUE(writePopulations(m_store, result(), TWO_POPULATIONS));
    EXPECT_EQ(byId(readPopulations(m_store, result())), TWO_POPULATIONS);
    EXPECT_TRUE(readPopulations(m_store, static_cast<std::uint64_t>(m_other.value())).empty());

    const std::string result = std::to_string(m_result.value());
    EXPECT_EQ(shell("SELECT id, name, colormap_id IS NULL, compute_count FROM population WHERE result_id = " + result
                    + " ORDER BY id;"),
              "4|Alive|1|1\n7|Dead|1|1\n");
    // The file names the channels by their display names: FITC is GFP, Cy5 is RFP.
    EXPECT_EQ(shell("SELECT population_id, fluo_channel.name, response FROM bio_population_channels JOIN fluo_channel "
                    "ON fluo_channel.id = channel_id WHERE result_id = "
                    + result + " ORDER BY population_id, fluo_channel.name;"),
              "4|Cy5|-1\n4|FITC|1\n7|DAPI|0\n");
}

TEST_F(BioPopulationTest, ExportSettingsOfEachPopulationAreAllSet)
{
    ASSERT_TRUE(writePopulations(m_store, result(), TWO_POPULATIONS));
    EXPECT_EQ(shell("SELECT pop_id, metric_export_name, compute_count FROM metrics_export_settings ORDER BY pop_id;"),
              "4|Alive|1\n7|Dead|1\n");
    EXPECT_EQ(shell("SELECT COUNT(*) FROM images_export_settings;"), "2\n");
}

TEST_F(BioPopulationTest, EmptyListCommitsAndReturnsTrue)
{
    EXPECT_TRUE(writePopulations(m_store, result(), {}));
    EXPECT_EQ(shell("SELECT COUNT(*) FROM population;"), "0\n");
    EXPECT_TRUE(readPopulations(m_store, result()).empty());
    // The file is free again.
    EXPECT_FALSE(m_store.getCurrentSegmentation().heldByCallingThread());
}

TEST_F(BioPopulationTest, FailureAtTheSecondPopulationLeavesNoneOfTheList)
{
    std::vector<BioPopulation> clashing = TWO_POPULATIONS;
    clashing[1].id = clashing[0].id; // the second creation fails on the taken number
    {
        test::LogCapture log;
        EXPECT_FALSE(writePopulations(m_store, result(), clashing));
        EXPECT_TRUE(log.contains("Could not write the populations of result", spdlog::level::err));
    }
    EXPECT_EQ(shell("SELECT COUNT(*) FROM population;"), "0\n");
    EXPECT_EQ(shell("SELECT COUNT(*) FROM bio_population_channels;"), "0\n");
    EXPECT_EQ(shell("SELECT COUNT(*) FROM metrics_export_settings;"), "0\n");
    EXPECT_TRUE(readPopulations(m_store, result()).empty());

    // The transaction has ended: the next write goes through.
    EXPECT_TRUE(writePopulations(m_store, result(), TWO_POPULATIONS));
    EXPECT_EQ(shell("SELECT COUNT(*) FROM population;"), "2\n");
}

TEST_F(BioPopulationTest, RefusedCommitReturnsFalseAndLeavesNothing)
{
    {
        const testing::ReaderHoldingTheFile reader(m_path.string(), "population");
        test::LogCapture log;
        EXPECT_FALSE(writePopulations(m_store, result(), TWO_POPULATIONS));
        EXPECT_TRUE(log.contains("were not committed", spdlog::level::err));
    }
    EXPECT_EQ(shell("SELECT COUNT(*) FROM population;"), "0\n");
    EXPECT_EQ(shell("SELECT COUNT(*) FROM bio_population_channels;"), "0\n");
    EXPECT_TRUE(writePopulations(m_store, result(), TWO_POPULATIONS));
}

TEST_F(BioPopulationTest, PopulationsWithoutChannelRowsReadAsAnEmptyList)
{
    {
        const auto writing = m_store.getCurrentSegmentation().writeTransaction();
        writing->addPopulation(storage::PopulationId(0), "Cell", "Cell", m_result, storage::Colormap(), true, true,
                               true, false, false, false);
        ASSERT_TRUE(writing->commit());
    }
    ASSERT_TRUE(writePopulations(m_store, result(), {{3, "Unlabelled", {}}}));
    EXPECT_EQ(shell("SELECT COUNT(*) FROM population;"), "2\n");
    EXPECT_TRUE(readPopulations(m_store, result()).empty());
}

TEST(BioPopulationWithoutFileTest, NoOpenFileGivesAnEmptyListAndFalse)
{
    storage::RecordStore store(storage::StorageType::Sqlite3);
    test::LogCapture log;
    EXPECT_TRUE(readPopulations(store, 1).empty());
    EXPECT_FALSE(writePopulations(store, 1, TWO_POPULATIONS));
    EXPECT_TRUE(log.contains("No opened segmentation", spdlog::level::err));
}

} // namespace
} // namespace zv::kelvo_analytics
