/*
 * Checks how the channel responses of biological populations are stored and read back. The fixture
 * file supplies results, populations and channel rows, and the tests add responses and then query
 * them by result and population together, since population numbers repeat between results. Two
 * ways of adding are covered: insert reports a refused row by returning false, while addResponse
 * throws. The last tests add channel names the code does not know and follow them through reading
 * and logging.
 */
#include "ResultFixtures.h"
#include "sqlite3/statement/SegmentationBioPopulations.h"

#include <record_store/PopulationEntry.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::ResultDetailsFile;

const ResultId PARENT(1);
const ResultId CHILD(2);
const ResultId OTHER(3);
const PopulationId BIO(3);
// Row ids of the channels every new file holds.
constexpr std::int64_t FITC_ROW = 1;
constexpr std::int64_t TRITC_ROW = 2;
constexpr std::int64_t CY5_ROW = 3;

class BioPopulationChannelsTest : public ::testing::Test
{
protected:
    ResultDetailsFile m_file;
    // Built from the connection of m_file, so it has to be declared after it.
    SegmentationBioPopulations m_bio{m_file.db()};
};

TEST_F(BioPopulationChannelsTest, ResponsesRoundTripWithTheirSign)
{
    ASSERT_TRUE(m_bio.insert(CHILD, BIO, FITC_ROW, FluoChannelResponse::Negative));
    ASSERT_TRUE(m_bio.insert(CHILD, BIO, TRITC_ROW, FluoChannelResponse::Disregarded));
    ASSERT_TRUE(m_bio.insert(CHILD, BIO, CY5_ROW, FluoChannelResponse::Positive));

    // Read through the sqlite3 shell, so the numbers in the file are checked apart from the
    // reading code: Negative is -1, Disregarded 0 and Positive 1.
    EXPECT_EQ(m_file.file().shell("SELECT channel_id, response FROM bio_population_channels ORDER BY channel_id;"),
              "1|-1\n2|0\n3|1\n");
    std::vector<ChannelResponse> channels = m_bio.channels(CHILD, BIO);
    // Sorting makes the comparison independent of the order in which channels returns its rows.
    // Channel rows 1, 2 and 3 come back as GFP, OFP and RFP.
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<ChannelResponse>{{FluoChannel::GFP, FluoChannelResponse::Negative},
                                                      {FluoChannel::OFP, FluoChannelResponse::Disregarded},
                                                      {FluoChannel::RFP, FluoChannelResponse::Positive}}));
    EXPECT_EQ(m_file.foreignKeyViolations(), "<none>");
}

TEST_F(BioPopulationChannelsTest, PopulationIsListedOnceAndOnlyUnderItsResult)
{
    // Result 1 and result 3 each have a population numbered 3 as well.
    ASSERT_TRUE(m_bio.insert(CHILD, BIO, FITC_ROW, FluoChannelResponse::Positive));
    ASSERT_TRUE(m_bio.insert(CHILD, BIO, CY5_ROW, FluoChannelResponse::Negative));

    // Two channel rows belong to this population, yet it must be listed once.
    EXPECT_EQ(m_bio.populations(CHILD), (std::vector<PopulationEntry>{{BIO, "Bio", true}}));
    EXPECT_EQ(m_bio.channels(CHILD, BIO).size(), 2u);
    // Population 3 exists under this result too but has no channel response yet, so it is not
    // listed. Having a response is what makes a population appear.
    EXPECT_TRUE(m_bio.populations(PARENT).empty());
    EXPECT_TRUE(m_bio.populations(OTHER).empty());
    EXPECT_TRUE(m_bio.channels(OTHER, BIO).empty());
    EXPECT_TRUE(m_bio.channels(CHILD, PopulationId(0)).empty());

    ASSERT_TRUE(m_bio.insert(OTHER, BIO, TRITC_ROW, FluoChannelResponse::Positive));
    // The name and flag come from the population of this result, although the number is the same
    // as in the other one.
    EXPECT_EQ(m_bio.populations(OTHER), (std::vector<PopulationEntry>{{BIO, "Bio elsewhere", false}}));
    EXPECT_EQ(m_bio.populations(CHILD), (std::vector<PopulationEntry>{{BIO, "Bio", true}}));
}

TEST_F(BioPopulationChannelsTest, RowThatCannotBeInsertedGivesFalse)
{
    ASSERT_TRUE(m_bio.insert(CHILD, BIO, FITC_ROW, FluoChannelResponse::Positive));
    // The three refusals come from a duplicate key and from references to rows that do not exist.
    // Each gives false without throwing, so the caller has to look at the return value.
    EXPECT_FALSE(m_bio.insert(CHILD, BIO, FITC_ROW, FluoChannelResponse::Negative)) << "same channel twice";
    EXPECT_FALSE(m_bio.insert(CHILD, PopulationId(0), TRITC_ROW, FluoChannelResponse::Positive))
        << "population of another result";
    EXPECT_FALSE(m_bio.insert(CHILD, BIO, 9, FluoChannelResponse::Positive)) << "unknown channel row";
    // One row with response 1 is left, so the refused Negative did not overwrite the Positive.
    // Reading response beside COUNT is well defined here because there is a single row.
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) || ' ' || response FROM bio_population_channels;"), "1 1");
}

TEST_F(BioPopulationChannelsTest, SameChannelTwiceIsRefusedWithTheChannelName)
{
    m_bio.addResponse(PARENT, BIO, FITC_ROW, FluoChannel::GFP, FluoChannelResponse::Positive);
    // The duplicate that insert answers with false is an exception here. The message uses the
    // stored channel name, FITC for GFP, not the row id.
    zv::test::expectLoggedThrow<RuntimeError>(
        [&] { m_bio.addResponse(PARENT, BIO, FITC_ROW, FluoChannel::GFP, FluoChannelResponse::Negative); },
        "Could not add channel FITC for population 3 and result_id 1");
}

TEST_F(BioPopulationChannelsTest, UnknownStoredNameReadsAsTheInvalidChannel)
{
    m_file.run("INSERT INTO fluo_channel (id, name) VALUES (9, 'Brightfield');");
    ASSERT_TRUE(m_bio.insert(CHILD, BIO, 9, FluoChannelResponse::Positive));
    // The row is kept with its response and not dropped, so a caller must be prepared for the
    // INVALID channel.
    EXPECT_EQ(m_bio.channels(CHILD, BIO),
              (std::vector<ChannelResponse>{{FluoChannel::INVALID, FluoChannelResponse::Positive}}));
}

TEST_F(BioPopulationChannelsTest, UnknownStoredNamesAreSaidOnceForTheRead)
{
    m_file.run("INSERT INTO fluo_channel (id, name) VALUES (9, 'Brightfield'), (10, 'Phase');");
    ASSERT_TRUE(m_bio.insert(CHILD, BIO, 9, FluoChannelResponse::Positive));
    ASSERT_TRUE(m_bio.insert(CHILD, BIO, FITC_ROW, FluoChannelResponse::Negative));
    ASSERT_TRUE(m_bio.insert(CHILD, BIO, 10, FluoChannelResponse::Negative));
    // Created after the inserts, so the capture covers the reads alone.
    zv::test::LogCapture log;
    EXPECT_EQ(m_bio.channels(CHILD, BIO).size(), 3u);
    // Both unknown names share one warning, which also identifies the population and the result,
    // so a file with many such rows does not flood the log.
    const auto warnings = log.matching("Unknown fluo channel names stored for population 3 of result 2: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].text.find("Brightfield"), std::string::npos) << warnings[0].text;
    EXPECT_NE(warnings[0].text.find("Phase"), std::string::npos) << warnings[0].text;
    EXPECT_TRUE(log.contains("Brightfield", spdlog::level::warn));

    m_file.run("DELETE FROM bio_population_channels WHERE channel_id IN (9, 10);");
    EXPECT_EQ(m_bio.channels(CHILD, BIO).size(), 1u);
    // The capture still holds the warning of the first read. A count of 1 therefore means that the
    // second read added none.
    EXPECT_EQ(log.matching("Unknown fluo channel").size(), 1u) << "known names stay quiet";
}

} // namespace
} // namespace zv::storage::statement
