/*
 * Checks what a SegmentationReadTransaction returns for a file with known content. SetUp writes
 * that content through a write transaction and commits it, and only then opens m_read. Many
 * operations return a SegmentationQuery, which entriesOf runs to its end, so most tests compare
 * plain vectors. The last tests turn to lifetime: queries stop working once their transaction is
 * closed, while a failed lookup leaves it open. The expected counts follow from the rows of SetUp,
 * so a row added there can change several tests.
 */
#include "ResultRows.h"
#include "StorageFiles.h"

#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <foundation/ProcessUtils.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zv::storage {
namespace {

using test::OpenedStorage;
using test::placeAt;
using test::protocolNamed;
using test::sampleFluo;
using test::sampleMip;
using zv::test::expectThrowWithMessage;

// Copies the rows out, so they stay usable after the transaction is closed, which the query itself
// does not.
template <class Entry>
std::vector<Entry> entriesOf(SegmentationQuery<Entry> query)
{
    std::vector<Entry> entries;
    for (const Entry& entry : query)
        entries.push_back(entry);
    return entries;
}

// For results whose order the test does not want to depend on.
std::vector<std::int64_t> sorted(std::vector<std::int64_t> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

/// One file holding a row of every kind, written through a write transaction: a parent result
/// and a derived child, two locations with MIPs in cycles 0 and 1, a fluorescence image, a mask
/// with objects, metric values and their statistics, an event, export settings, a user group and
/// a channel response.
class ReadTransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is a setting outside the fixture and outlives it, which is why TearDown
        // replaces it.
        tests::setTestingWellplatesFolder(system::binFolder() / "wellplates");
        auto write = m_file.storage().writeTransaction();
        const AcquisitionSettings settings(AcquisitionSettings::Seconds(60), 7, 4, 1, "water", RIType(1.333), false,
                                           FluoParametersList(), "/data/plate.xvol");
        // A fatal failure in SetUp keeps the test body from running, so no test reads a
        // half-filled file.
        ASSERT_TRUE(write->setAcquisitionMetadata(
            settings, CalibQualitiesList(), 0.125,
            boost::local_time::local_date_time(boost::posix_time::from_time_t(0), nullptr),
            acquisition::PauseInformationList()));
        // The parent comes first because the child needs its id. This order also makes the child
        // the latest result.
        m_parent = write->addResult("parent", protocolNamed("segment"), CycleRange{0, 1, 1}, {}, {}).id;
        m_child = write->addResult("child", protocolNamed("fluo"), CycleRange{0, 1, 1}, m_parent, {}).id;
        // The flags decide which export settings exist: the tests find image settings for
        // population 1, but for population 2 only metrics settings.
        write->addPopulation(PopulationId(1), "cells", "cells", m_parent,
                             Colormap({"#ff0000", "#00ff00"}, {"live", "dead"}, "Bullets"), true, true, true, true,
                             true, false);
        write->addPopulation(PopulationId(2), "positive", "positive", m_child, Colormap(), false, true, false, false,
                             false, false);
        // Fills m_mips in the order first place cycle 0, first place cycle 1, second place cycle
        // 0, second place cycle 1. The metric tests rely on index 0 having values and index 1
        // having none.
        for (const Location& place : {m_first, m_second})
            for (int cycle : {0, 1})
                m_mips.push_back(write->addMip(place, CycleId(cycle), sampleMip(3, 2)).second);
        // The fifth MIP, at cycle 2 of the first place. It is not added to m_mips; the call is
        // used for the other half of the returned pair, the location id.
        m_firstId = write->addMip(m_first, CycleId(2), sampleMip(3, 2)).first;
        write->addFluo(sampleFluo(m_first, 0, FluoChannel::DAPI));

        MaskImage labels({3, 2});
        // The labels 1 and 2 are the objects registered below. Element 4 is a 2, which the mask
        // test reads back.
        const unsigned short values[] = {0, 1, 1, 0, 2, 2};
        std::copy(std::begin(values), std::end(values), labels.data());
        m_mask = write->addMask(m_parent, m_first, CycleId(0), PopulationId(1), "value", labels);
        write->addMaskObjects(m_parent, PopulationId(1), PopulationId(1), m_first, CycleId(0), {1, 2});
        // The child registers object 2 of the parent's population without a mask of its own. It
        // therefore has object indices for m_mask although its mask count is 0.
        write->addMaskObjects(m_child, PopulationId(2), PopulationId(1), m_first, CycleId(0), {2});

        // Two cells with 4.0 and 8.0, from which the tests expect a sum of 12 and a mean of 6.
        write->storeMetrics({{m_parent, m_mips[0], PopulationId(1), MetricId(3), CellIndex(1), 4.0},
                             {m_parent, m_mips[0], PopulationId(1), MetricId(3), CellIndex(2), 8.0}});
        write->addEvents({EventEntry{m_parent, m_firstId, PopulationId(1), 2, "division", std::nullopt}});
        m_group = write->addGroup("group", m_parent, LocationList({m_first, m_second}));
        write->addPopulationResponse(m_child, PopulationId(2), {FluoChannel::DAPI, FluoChannelResponse::Positive});
        ASSERT_TRUE(write->commit());
        // Opened after the commit, so that it sees all the rows above.
        m_read = m_file.storage().readTransaction();
    }

    void TearDown() override { tests::setTestingWellplatesFolder(boost::filesystem::path()); }

    // Declared before m_read, so the read transaction is released before the storage it reads
    // from.
    OpenedStorage m_file;
    const Location m_first = placeAt(1, 1, 0);
    const Location m_second = placeAt(2, 1, 3);
    ResultId m_parent{-1};
    ResultId m_child{-1};
    LocationId m_firstId{-1};
    MaskId m_mask{-1};
    std::int64_t m_group = 0;
    std::vector<std::int64_t> m_mips;
    std::shared_ptr<SegmentationReadTransaction> m_read;
};

TEST_F(ReadTransactionTest, ResultsAndTheirPopulations)
{
    EXPECT_EQ(m_read->getLatestResultId(), m_child);
    EXPECT_EQ(m_read->getResult(m_child).name, "child");
    EXPECT_EQ(m_read->getParentResultId(m_child), std::optional<ResultId>(m_parent));
    // A result without a parent gives an empty optional and no exception.
    EXPECT_EQ(m_read->getParentResultId(m_parent), std::nullopt);
    std::vector<std::string> names;
    for (const ResultEntry& result : m_read->getAllResults())
        names.push_back(result.name);
    EXPECT_EQ(names, (std::vector<std::string>{"parent", "child"}));

    EXPECT_EQ(m_read->countPopulations(m_parent), 1);
    EXPECT_EQ(m_read->countPopulations(m_child), 1);
    const auto bio = m_read->getBioPopulations(m_child);
    ASSERT_EQ(bio.size(), 1u);
    EXPECT_EQ(bio[0].name, "positive");
    const auto responses = m_read->getPopulationChannelResponses(m_child, PopulationId(2));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].first, FluoChannel::DAPI);
    EXPECT_EQ(responses[0].second, FluoChannelResponse::Positive);

    const auto images = entriesOf(m_read->getImagesExportSettings(m_parent, PopulationId(1)));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(images[0].exportMips);
    EXPECT_FALSE(images[0].exportOverlays);
    EXPECT_TRUE(entriesOf(m_read->getImagesExportSettings(m_child, PopulationId(2))).empty());
    const auto metrics = entriesOf(m_read->getMetricsExportSettings(m_child, PopulationId(2)));
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_EQ(metrics[0].metricExportName, "positive");

    const auto events = entriesOf(m_read->getEvents(m_parent));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "division");
    EXPECT_TRUE(entriesOf(m_read->getEvents(m_child)).empty());
}

TEST_F(ReadTransactionTest, LocationsCyclesAndGroups)
{
    const auto all = entriesOf(m_read->getAllLocations());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].locationId, m_firstId);
    EXPECT_EQ(all[1].location.numberWithinWell().value(), 3);
    // A result's locations follow from its masks, not from the MIPs in the file. The parent has
    // one mask, at the first place; the child has only objects, so it gets no location.
    const auto ofResult = entriesOf(m_read->getResultLocations(m_parent));
    ASSERT_EQ(ofResult.size(), 1u);
    EXPECT_EQ(ofResult[0].locationId, m_firstId);
    EXPECT_TRUE(entriesOf(m_read->getResultLocations(m_child)).empty());

    // Two places with two cycles each, plus cycle 2 of the first place.
    EXPECT_EQ(entriesOf(m_read->getAllCycleLocations()).size(), 5u);
    // Only cycle 0 of the first place has a mask, so the other four pairs are left out.
    const auto cyclesOfResult = entriesOf(m_read->getResultCycleLocations(m_parent));
    ASSERT_EQ(cyclesOfResult.size(), 1u);
    EXPECT_EQ(cyclesOfResult[0].first, 0);
    EXPECT_EQ(cyclesOfResult[0].second.well().x().value(), 1);

    const auto groups = entriesOf(m_read->getGroupLocations(m_parent));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, m_group);
    EXPECT_EQ(groups[0].locations.size(), 2u);
}

TEST_F(ReadTransactionTest, MipsFluorescenceAndMasks)
{
    EXPECT_EQ(entriesOf(m_read->getAllMipsInFile()).size(), 5u);
    EXPECT_TRUE(m_read->hasFluoImages());
    // The two lookups are inverse: the id found for a channel must lead back to the same channel.
    const ChannelId dapi = m_read->getChannelId(FluoChannel::DAPI);
    EXPECT_EQ(dapi, ChannelId(4));
    EXPECT_EQ(m_read->getFluoChannel(dapi), FluoChannel::DAPI);

    EXPECT_EQ(m_read->countMasks(m_parent, PopulationId(1)), 1);
    EXPECT_EQ(m_read->countMasks(m_child, PopulationId(2)), 0);
    EXPECT_EQ(sorted(m_read->getMaskObjectIndices(m_parent, PopulationId(1), m_mask)),
              (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(m_read->getMaskObjectIndices(m_child, PopulationId(2), m_mask), (std::vector<std::int64_t>{2}));
    // One row for the one mask, although the file has five MIPs.
    const auto mipsAndMasks = entriesOf(m_read->getMipsAndMasks(m_parent, PopulationId(1)));
    ASSERT_EQ(mipsAndMasks.size(), 1u);
    EXPECT_EQ(mipsAndMasks[0].location.locationId, m_firstId);
    ASSERT_TRUE(mipsAndMasks[0].mask);
    EXPECT_EQ(mipsAndMasks[0].mask->data()[4], 2);
}

TEST_F(ReadTransactionTest, MetricsTheirValuesAndWhereTheyWereMeasured)
{
    // SetUp uses metric 3 by its id only; the name is already in the storage.
    EXPECT_EQ(m_read->getMetric(MetricId(3)).name, "Area");
    const auto values = m_read->getMetricValues(m_parent, m_mips[0], PopulationId(1), MetricId(3));
    ASSERT_EQ(values.size(), 2u);
    // Added up so that the order of the two values does not matter.
    EXPECT_EQ(values[0].second + values[1].second, 12.0);
    const auto perWell = m_read->getMetricPerWellValue(m_parent, m_mips[0], PopulationId(1), MetricId(3));
    ASSERT_TRUE(perWell.has_value());
    EXPECT_DOUBLE_EQ(perWell->mean, 6.0);
    // The second MIP has no values, which gives an empty optional and not a mean of 0.
    EXPECT_FALSE(m_read->getMetricPerWellValue(m_parent, m_mips[1], PopulationId(1), MetricId(3)).has_value());

    const auto ofPopulation = entriesOf(m_read->getMetricsInfoForPopulation(m_parent, PopulationId(1)));
    ASSERT_EQ(ofPopulation.size(), 1u);
    EXPECT_EQ(ofPopulation[0].mipId, m_mips[0]);
    // The same stored values reached with narrower filters: by location, then by metric as well.
    // Metric 7 was never stored and gives no rows.
    EXPECT_EQ(entriesOf(m_read->getMetricsInfo(m_parent, m_firstId, PopulationId(1))).size(), 1u);
    EXPECT_EQ(entriesOf(m_read->getMetricsInfoForMetric(m_parent, m_firstId, PopulationId(1), MetricId(3))).size(), 1u);
    EXPECT_TRUE(entriesOf(m_read->getMetricsInfoForMetric(m_parent, m_firstId, PopulationId(1), MetricId(7))).empty());
}

TEST_F(ReadTransactionTest, AcquisitionMetadataAsStored)
{
    const AcquisitionMetadataEntry entry = m_read->getAcquisitionMetadata();
    EXPECT_EQ(entry.settings.measurementNumber().value(), 7);
    // 0.125 is exact in binary, so plain equality is enough.
    EXPECT_EQ(entry.gridscanOverlap, 0.125);
}

TEST_F(ReadTransactionTest, QueriesRunWhileTheirTransactionIsOpenAndRaiseOnceItIsClosed)
{
    // Created while the transaction is open but not run before it is closed; begin must raise
    // later.
    auto results = m_read->getAllResults();
    auto events = m_read->getEvents(m_parent);
    // A later call of the same operation does not change the rows of the earlier query.
    auto none = m_read->getEvents(m_child);
    EXPECT_EQ(entriesOf(events).size(), 1u);
    EXPECT_TRUE(entriesOf(none).empty());

    auto iterating = m_read->getAllLocations();
    // Leaves an iterator standing on a row while the transaction is closed. The check against end
    // makes sure that there is a row, so that the later increment fails because of the closing.
    auto position = iterating.begin();
    ASSERT_NE(position, iterating.end());

    EXPECT_TRUE(m_read->close());
    EXPECT_FALSE(m_read->isOpen());
    // Closing twice is allowed and reports success again.
    EXPECT_TRUE(m_read->close());
    // Covers a query that was never started, one in the middle of its rows, and new calls on the
    // transaction itself. All of them raise the same error.
    expectThrowWithMessage<LogicError>([&] { results.begin(); }, "Transaction is closed");
    expectThrowWithMessage<LogicError>([&] { ++position; }, "Transaction is closed");
    expectThrowWithMessage<LogicError>([&] { m_read->getLatestResultId(); }, "Transaction is closed");
    expectThrowWithMessage<LogicError>([&] { m_read->getAllResults(); }, "Transaction is closed");

    // The hold is given back: a writer may come in while the closed transaction still exists.
    auto write = m_file.storage().writeTransaction();
    EXPECT_TRUE(write->rollback());
}

TEST_F(ReadTransactionTest, TwoReadTransactionsPrepareTheirOwnStatements)
{
    auto other = m_file.storage().readTransaction();
    auto mine = m_read->getEvents(m_parent);
    auto theirs = other->getEvents(m_parent);
    // Releasing the last pointer closes the transaction just as close does. The query taken from
    // it still exists and must raise, while the one from m_read keeps its own statement and still
    // runs.
    other.reset();
    expectThrowWithMessage<LogicError>([&] { theirs.begin(); }, "Transaction is closed");
    EXPECT_EQ(entriesOf(mine).size(), 1u);
}

TEST_F(ReadTransactionTest, AFailingLookupLeavesTheTransactionUsable)
{
    // Unknown ids raise an exception. The next getResult on the same transaction must work, so the
    // failure may not leave anything behind that blocks it.
    EXPECT_THROW(m_read->getResult(ResultId(99)), RuntimeError);
    EXPECT_THROW(m_read->getMetric(MetricId(999)), RuntimeError);
    EXPECT_EQ(m_read->getResult(m_parent).name, "parent");
    EXPECT_TRUE(m_read->isOpen());
}

} // namespace
} // namespace zv::storage
