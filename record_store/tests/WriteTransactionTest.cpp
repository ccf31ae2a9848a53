/*
 * Writes through a write transaction of a real storage and then reads the file back with SQL over
 * a separate connection, so the checks see what was committed and not what the storage believes.
 * The fixture opens the transaction before each test and rolls it back afterwards if it is still
 * open. Tests of single operations therefore commit first and query second, and refused operations
 * are followed by a look at what remains in the file. A derived fixture prepares a parent result
 * with a mask and a child without one. The last tests are about how a transaction ends: repeated
 * commit, rollback, destruction while open, and a commit that SQLite refuses.
 */
#include "ResultRows.h"
#include "StorageFiles.h"

#include <definitions/stage/LocationList.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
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
using zv::test::expectLoggedThrow;
using zv::test::expectThrowWithMessage;
using zv::test::LogCapture;

const std::vector<std::string> TWO_COLORS = {"#ff0000", "#00ff00"};

class WriteTransactionTest : public ::testing::Test
{
protected:
    WriteTransactionTest() : m_transaction(m_file.storage().writeTransaction()) {}
    // A failed ASSERT leaves a test before its commit. The rollback here keeps the transaction
    // from being ended by its destructor, which is logged as critical.
    ~WriteTransactionTest() override
    {
        if (m_transaction->isOpen())
            m_transaction->rollback();
    }

    // Another connection does not see uncommitted rows, so this is of use only after the
    // transaction has ended.
    std::string scalar(const std::string& sql) const { return m_file.scalar(sql); }

    ResultId addResult(const std::string& name, std::optional<ResultId> parent = {})
    {
        return m_transaction->addResult(name, protocolNamed("protocol"), CycleRange{0, 3, 1}, parent, {}).id;
    }

    // Passing -1 as the number lets the storage choose one; any other number used here is kept as
    // the id. The last three flags ask for exported images, and with all three false no row of
    // image export settings is written.
    PopulationId addPopulation(ResultId result, PopulationId number, const Colormap& colormap = Colormap())
    {
        return m_transaction->addPopulation(number, "population", "export", result, colormap, true, true, false, false,
                                            false, false);
    }

    // Must be declared before the transaction: the constructor takes the transaction from this
    // storage, and members are destroyed in reverse order, so the transaction goes first.
    OpenedStorage m_file;
    std::shared_ptr<SegmentationWriteTransaction> m_transaction;
};

// Two cycles at one place and one cycle at another give 2 locations, 3 measure points and 3 MIPs.
// The returned pair holds the location id and the MIP id.
TEST_F(WriteTransactionTest, MipsShareTheirLocationAndMeasurePointRowsAndOneMipPerMeasurePoint)
{
    const Location place = placeAt(2, 3, 1);
    const auto first = m_transaction->addMip(place, CycleId(0), sampleMip(3, 4));
    const auto second = m_transaction->addMip(place, CycleId(1), sampleMip(3, 4));
    EXPECT_EQ(first.first, second.first);
    EXPECT_NE(first.second, second.second);
    // The same place and cycle a second time is refused, yet the transaction remains usable: the
    // next MIP and the commit go through, and the refused one is not in the counts.
    EXPECT_THROW(m_transaction->addMip(place, CycleId(0), sampleMip(3, 4)), std::exception);
    const auto other = m_transaction->addMip(placeAt(2, 3, 2), CycleId(0), sampleMip(2, 2));
    EXPECT_NE(other.first, first.first);
    ASSERT_TRUE(m_transaction->commit());

    EXPECT_EQ(scalar("SELECT count(*) FROM location;"), "2");
    EXPECT_EQ(scalar("SELECT count(*) FROM measure_point;"), "3");
    EXPECT_EQ(scalar("SELECT count(*) FROM mip;"), "3");
    EXPECT_EQ(scalar("SELECT well_address_x || ',' || well_address_y || ',' || index_in_well FROM location WHERE id = "
                     + std::to_string(first.first.value())),
              "2,3,1");
}

TEST_F(WriteTransactionTest, MipDeviationIsThatOfAllItsSamples)
{
    const auto mip = sampleMip(3, 4);
    const auto stored = m_transaction->addMip(placeAt(1, 1, 0), CycleId(0), mip);
    ASSERT_TRUE(m_transaction->commit());
    // Computed anew from the 3 x 4 = 12 samples. The divisor is 12 and not 11: the stored value is
    // the deviation of the whole population, not an estimate from a sample.
    double sum = 0.0;
    for (int i = 0; i < 12; ++i)
        sum += mip.data()[i];
    const double mean = sum / 12.0;
    double squares = 0.0;
    for (int i = 0; i < 12; ++i)
        squares += (mip.data()[i] - mean) * (mip.data()[i] - mean);
    // The value comes back as text and is parsed again, so it is compared with a tolerance.
    EXPECT_NEAR(std::stod(scalar("SELECT std_dev FROM mip WHERE id = " + std::to_string(stored.second))),
                std::sqrt(squares / 12.0), 1e-9);
}

TEST_F(WriteTransactionTest, FluoImagesFindTheirLocationChannelAndCycleInTheirAnnotations)
{
    const Location place = placeAt(4, 5, 2);
    const auto mip = m_transaction->addMip(place, CycleId(3), sampleMip(2, 2));
    // Only the image is passed; place, cycle and channel have to come from its annotations. The
    // image at cycle 4 has no MIP beside it and must still find the existing location row.
    const auto fluo = m_transaction->addFluo(sampleFluo(place, 3, FluoChannel::DAPI));
    const auto later = m_transaction->addFluo(sampleFluo(place, 4, FluoChannel::GFP));
    EXPECT_EQ(fluo.first, mip.first);
    EXPECT_EQ(later.first, mip.first);
    ASSERT_TRUE(m_transaction->commit());

    EXPECT_EQ(scalar("SELECT count(*) FROM location;"), "1");
    EXPECT_EQ(scalar("SELECT c.name || ':' || mp.cycle FROM fluo f JOIN fluo_channel c ON c.id = f.channel_id "
                     "JOIN measure_point mp ON mp.id = f.measure_point_id WHERE f.id = "
                     + std::to_string(fluo.second)),
              "DAPI:3");
    // Pixels 1..12: population deviation sqrt((12^2 - 1) / 12).
    EXPECT_NEAR(std::stod(scalar("SELECT std_dev FROM fluo WHERE id = " + std::to_string(fluo.second))),
                std::sqrt(143.0 / 12.0), 1e-9);
}

TEST_F(WriteTransactionTest, PopulationsStoreEqualColormapsOnceAndExportSettingsAsAsked)
{
    const ResultId result = addResult("result");
    const Colormap colors(TWO_COLORS, {"live", "dead"}, "Bullets");
    const PopulationId first = addPopulation(result, PopulationId(-1), colors);
    // Built separately from the first one, so the two can be matched only by their content.
    const PopulationId second =
        addPopulation(result, PopulationId(-1), Colormap(TWO_COLORS, {"live", "dead"}, "Bullets"));
    LogCapture log;
    // Differs from the others in three ways: a number of its own, an empty colormap, which is
    // stored as NULL, and flags that ask for MIPs and overlays but not masks.
    const PopulationId plain = m_transaction->addPopulation(PopulationId(7), "plain", "plain export", result,
                                                            Colormap(), false, false, true, true, false, true);
    EXPECT_EQ(plain, PopulationId(7));
    EXPECT_NE(first, second);
    ASSERT_TRUE(m_transaction->commit());

    EXPECT_EQ(scalar("SELECT count(*) FROM colormap;"), "1");
    EXPECT_EQ(scalar("SELECT count(DISTINCT colormap_id) FROM population WHERE colormap_id IS NOT NULL;"), "1");
    EXPECT_EQ(scalar("SELECT colormap_id IS NULL FROM population WHERE id = 7;"), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM metrics_export_settings;"), "3");
    // The concatenation gives the population, a colon and the three flags as digits, so 7:101
    // reads as MIPs yes, masks no, overlays yes. Populations that asked for no images have no row.
    EXPECT_EQ(scalar("SELECT group_concat(pop_id || ':' || export_mips || export_masks || export_overlays) FROM "
                     "images_export_settings;"),
              "7:101");
}

TEST_F(WriteTransactionTest, ExportSettingsOfUnknownPopulationsAreRefusedWithFalse)
{
    const ResultId result = addResult("result");
    const PopulationId population = addPopulation(result, PopulationId(1));
    EXPECT_TRUE(m_transaction->addImagesExportSettings(result, population, result, population, true, true, true));
    // An unknown population is answered with false instead of an exception, and the transaction
    // stays open for the calls that follow.
    EXPECT_FALSE(m_transaction->addImagesExportSettings(result, PopulationId(99), {}, {}, true, false, false));
    EXPECT_TRUE(
        m_transaction->addMetricsExportSettings(result, population, result, population, "again", true, true, true));
    EXPECT_FALSE(
        m_transaction->addMetricsExportSettings(result, PopulationId(99), result, population, "x", true, true, true));
    EXPECT_TRUE(m_transaction->isOpen());
    ASSERT_TRUE(m_transaction->commit());
    // One row from the accepted call; the helper that added the population asked for no images.
    // Metrics settings come to 2, because adding the population had already written one.
    EXPECT_EQ(scalar("SELECT count(*) FROM images_export_settings;"), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM metrics_export_settings;"), "2");
}

TEST_F(WriteTransactionTest, GroupsTakeTheirLocationsAndRefuseUnknownOnesWhenRefilled)
{
    const ResultId result = addResult("result");
    m_transaction->addMip(placeAt(1, 1, 0), CycleId(0), sampleMip(2, 2));
    // The first place exists through the MIP. The second is new and gets its row from addGroup
    // itself, which is why the file ends up with 2 locations.
    const std::int64_t group =
        m_transaction->addGroup("group", result, LocationList({placeAt(1, 1, 0), placeAt(2, 1, 0)}));
    EXPECT_EQ(m_transaction->renameGroup(group, "renamed"), group);

    expectLoggedThrow<RuntimeError>([&] { m_transaction->addGroup("empty", result, LocationList()); },
                                    "Failed to insert group: empty because the list of locations is empty");
    expectLoggedThrow<RuntimeError>(
        [&] {
            // Unlike addGroup, this does not create missing locations. The two old relations are
            // removed, the known place is added back, and the unknown one then throws: from 2 to 0
            // to 1.
            m_transaction->setGroupLocations(group, LocationList({placeAt(1, 1, 0), placeAt(9, 9, 9)}));
        },
        "Failed to update the group-location relations of group id: " + std::to_string(group));
    EXPECT_TRUE(m_transaction->isOpen());
    ASSERT_TRUE(m_transaction->commit());

    EXPECT_EQ(scalar("SELECT count(*) FROM location;"), "2");
    EXPECT_EQ(scalar("SELECT name FROM user_group;"), "renamed");
    // The relations the failed refill removed and added stay as the transaction left them: one.
    EXPECT_EQ(scalar("SELECT count(*) FROM user_group_location;"), "1");
}

TEST_F(WriteTransactionTest, AnUnknownLocationRefillLeavesTheGroupEmptyInsideTheTransaction)
{
    const ResultId result = addResult("result");
    const std::int64_t group = m_transaction->addGroup("group", result, LocationList({placeAt(1, 1, 0)}));
    // The only place given is unknown, so the old relation is removed and none is added. The
    // commit keeps that state, because the exception does not undo the removal.
    EXPECT_THROW(m_transaction->setGroupLocations(group, LocationList({placeAt(5, 5, 5)})), RuntimeError);
    ASSERT_TRUE(m_transaction->commit());
    EXPECT_EQ(scalar("SELECT count(*) FROM user_group_location;"), "0");

    // The first transaction is finished, so a second one is needed to show that a group without
    // locations can still be deleted.
    auto next = m_file.storage().writeTransaction();
    EXPECT_TRUE(next->deleteGroup(group));
    EXPECT_TRUE(next->commit());
    EXPECT_EQ(scalar("SELECT count(*) FROM user_group;"), "0");
}

// Prepares a parent with population 1 and one mask, and a child with population 2 and no mask.
// This is the case in which objects of the child have to be recorded on a mask of the parent.
class MaskObjectsTest : public WriteTransactionTest
{
protected:
    MaskObjectsTest()
    {
        // Has to come before the mask: a mask at a location the file does not know is refused.
        m_transaction->addMip(m_place, CycleId(1), sampleMip(3, 2));
        m_parent = addResult("parent");
        addPopulation(m_parent, PopulationId(1));
        m_parentMask = m_transaction->addMask(m_parent, m_place, CycleId(1), PopulationId(1), "value", mask());
        m_child = addResult("child", m_parent);
        addPopulation(m_child, PopulationId(2));
    }

    static MaskImage mask()
    {
        MaskImage labels({3, 2});
        // 3 x 2 = 6 labels, just as many as the image holds. Labels 1 and 2 are the objects that
        // the tests refer to by index.
        const unsigned short values[] = {0, 1, 1, 0, 2, 2};
        std::copy(std::begin(values), std::end(values), labels.data());
        return labels;
    }

    const Location m_place = placeAt(3, 1, 0);
    ResultId m_parent{-1};
    ResultId m_child{-1};
    MaskId m_parentMask{-1};
};

TEST_F(MaskObjectsTest, AChildWithoutItsOwnMaskRecordsItsObjectsOnTheParentsMask)
{
    LogCapture log;
    // The first population is the one the objects are recorded under, the second the one whose
    // mask is looked for. The child has no mask, so the search goes on in its parent and finds the
    // mask of population 1 there.
    m_transaction->addMaskObjects(m_child, PopulationId(2), PopulationId(1), m_place, CycleId(1), {1, 2});
    EXPECT_TRUE(log.contains("trying in the parent result", spdlog::level::debug));
    ASSERT_TRUE(m_transaction->commit());
    // Two rows, one for each object: the result is the child, the mask is the parent's and the
    // population is 2. The inner ORDER BY is there to give the joined text a fixed order.
    EXPECT_EQ(scalar("SELECT group_concat(result_id || ':' || mask_id || ':' || population_id || ':' || object_index, "
                     "' ') FROM (SELECT * FROM mask_object ORDER BY object_index);"),
              std::to_string(m_child.value()) + ":" + std::to_string(m_parentMask.value()) + ":2:1 "
                  + std::to_string(m_child.value()) + ":" + std::to_string(m_parentMask.value()) + ":2:2");
}

// Three ways to find no mask: a result with neither mask nor parent, a parent without a mask for
// population 5, and a location that is not in the file. The first two have messages of their own,
// so a caller can tell them apart.
TEST_F(MaskObjectsTest, ObjectsWithoutAnyMaskAreRefused)
{
    const ResultId orphan = addResult("orphan");
    addPopulation(orphan, PopulationId(1));
    expectLoggedThrow<RuntimeError>(
        [&] { m_transaction->addMaskObjects(orphan, PopulationId(1), PopulationId(1), m_place, CycleId(1), {1}); },
        "Unable to insert mask object because segmentation_result with id " + std::to_string(orphan.value())
            + " do not have parent.");
    expectLoggedThrow<RuntimeError>(
        [&] { m_transaction->addMaskObjects(m_child, PopulationId(2), PopulationId(5), m_place, CycleId(1), {1}); },
        "No mask for location " + m_place.str() + " and cycle 1 in both result and parent");
    EXPECT_THROW(
        m_transaction->addMaskObjects(m_child, PopulationId(2), PopulationId(1), placeAt(8, 8, 8), CycleId(1), {1}),
        RuntimeError);
}

TEST_F(MaskObjectsTest, AMaskAtAnUnknownLocationNamesTheLocationAndTheResult)
{
    const Location nowhere = placeAt(9, 9, 9);
    const std::string message = zv::test::messageOf(
        [&] { m_transaction->addMask(m_parent, nowhere, CycleId(1), PopulationId(1), "value", mask()); });
    const std::string prefix =
        "Location " + nowhere.str() + " is not related to result " + std::to_string(m_parent.value()) + ": ";
    // Only the beginning of the message is fixed. What follows the colon may change, but it must
    // not be empty.
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_GT(message.size(), prefix.size());
}

TEST_F(WriteTransactionTest, StoredMetricsGetOnePerWellRowPerMetricWithTheirOwnStatistics)
{
    const ResultId result = addResult("result");
    const PopulationId population = addPopulation(result, PopulationId(1));
    const std::int64_t mip = m_transaction->addMip(placeAt(1, 1, 0), CycleId(0), sampleMip(2, 2)).second;
    std::vector<MetricValueEntry> values;
    // The size before each insertion serves as the cell index, so the areas get cells 0 to 2 and
    // the volumes go on with 3 and 4.
    for (const double area : {1.0, 2.0, 6.0})
        values.push_back({result, mip, population, MetricId(3), CellIndex(std::int64_t(values.size())), area});
    for (const double volume : {10.0, 30.0})
        values.push_back({result, mip, population, MetricId(7), CellIndex(std::int64_t(values.size())), volume});
    m_transaction->storeMetrics(values);
    ASSERT_TRUE(m_transaction->commit());

    EXPECT_EQ(scalar("SELECT count(*) FROM metric_value;"), "5");
    // Metric 3 has three values, 1 + 2 + 6 = 9 with mean 3; metric 7 has two, 10 + 30 = 40 with
    // mean 20. A row that mixed the two metrics would show in the count as well as in the sum.
    EXPECT_EQ(scalar("SELECT group_concat(metric_id || ':' || object_count || ':' || sum || ':' || mean, ' ') FROM "
                     "(SELECT * FROM metric_per_well_value ORDER BY metric_id);"),
              "3:3:9.0:3.0 7:2:40.0:20.0");
}

TEST_F(WriteTransactionTest, EventsResponsesMetadataAndDefinitionsReachTheFile)
{
    const ResultId result = addResult("result");
    const PopulationId population = addPopulation(result, PopulationId(1));
    EXPECT_TRUE(
        m_transaction->addPopulationResponse(result, population, {FluoChannel::GFP, FluoChannelResponse::Positive}));
    // Here an unknown population throws, while the export settings answer the same case with
    // false. The refused response leaves no row, so the count below stays at 1.
    expectLoggedThrow<RuntimeError>(
        [&] {
            m_transaction->addPopulationResponse(result, PopulationId(42),
                                                 {FluoChannel::GFP, FluoChannelResponse::Negative});
        },
        "Could not add channel " + fluoChannelDisplayName(FluoChannel::GFP) + " for population 42 and result_id "
            + std::to_string(result.value()));

    MetricEntry metric;
    metric.id = MetricId(50);
    metric.name = "Extra";
    metric.type = MetricType("Count");
    // Stores the definitions together with their version; the metrics_version column then holds
    // the first part of that version, 9.
    m_transaction->setMetrics({metric}, VersionNumber(9, 0, 0, 0));
    ASSERT_TRUE(m_transaction->commit());
    EXPECT_EQ(scalar("SELECT count(*) FROM bio_population_channels;"), "1");
    EXPECT_EQ(scalar("SELECT name FROM metric WHERE id = 50;"), "Extra");
    EXPECT_EQ(scalar("SELECT metrics_version FROM schema_version WHERE ROWID = 1;"), "9");
}

TEST_F(WriteTransactionTest, DeletedResultsGoWithTheirRows)
{
    const ResultId result = addResult("result");
    addPopulation(result, PopulationId(1));
    // Only the result is deleted by name. Its population must disappear with it, or a row would be
    // left that refers to a missing result.
    EXPECT_TRUE(m_transaction->deleteResult(result));
    ASSERT_TRUE(m_transaction->commit());
    EXPECT_EQ(scalar("SELECT count(*) FROM segmentation_result;"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM population;"), "0");
}

TEST_F(WriteTransactionTest, ResultsAreReadBackAsStored)
{
    // These checks look at the entry that addResult returns, while the transaction is still open.
    // Software version and date are not passed in, so the storage has to supply them.
    const ResultEntry parent =
        m_transaction->addResult("parent", protocolNamed("first"), CycleRange{1, 9, 2}, {}, std::string("{\"a\":1}"));
    const ResultEntry child =
        m_transaction->addResult("child", protocolNamed("second"), CycleRange{0, 0, 1}, parent.id, {});
    EXPECT_EQ(parent.name, "parent");
    EXPECT_EQ(parent.protocol.name, "first");
    EXPECT_EQ(parent.cycleRange.last, 9);
    EXPECT_EQ(parent.specificParams, std::optional<std::string>("{\"a\":1}"));
    EXPECT_EQ(parent.softwareVersion, VersionNumber::currentVersion);
    EXPECT_FALSE(parent.date.is_not_a_date_time());
    EXPECT_EQ(child.parentId, std::optional<ResultId>(parent.id));
    EXPECT_TRUE(m_transaction->commit());
}

TEST_F(WriteTransactionTest, CommitTwiceCommitsOnceAndOperationsAfterTheEndAreRefused)
{
    addResult("kept");
    EXPECT_TRUE(m_transaction->commit());
    EXPECT_FALSE(m_transaction->isOpen());
    EXPECT_TRUE(m_transaction->commit());
    // On an ended transaction, commit and rollback both return true and change nothing: the
    // committed result is still in the file after this rollback.
    EXPECT_TRUE(m_transaction->rollback());
    expectLoggedThrow<LogicError>([&] { addResult("late"); }, "Transaction is closed");
    // Refused even with an empty list, so having nothing to store does not get a call past the
    // check for a closed transaction.
    expectThrowWithMessage<LogicError>([&] { m_transaction->storeMetrics({}); }, "Transaction is closed");
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM segmentation_result;"), "kept");

    // The lock was given back at the first commit.
    auto next = m_file.storage().writeTransaction();
    EXPECT_TRUE(next->rollback());
}

TEST_F(WriteTransactionTest, RollbackLeavesNothing)
{
    addResult("dropped");
    // The result was added before this call, so an empty table afterwards means that the rollback
    // undid it.
    EXPECT_TRUE(m_transaction->rollback());
    EXPECT_EQ(scalar("SELECT count(*) FROM segmentation_result;"), "0");
}

TEST_F(WriteTransactionTest, AnOpenTransactionDestroyedIsReportedAndRolledBack)
{
    // Commits something first, so that the comparisons below have a row that must survive the lost
    // transaction.
    addResult("before");
    ASSERT_TRUE(m_transaction->commit());
    const std::string before = zv::test::readFile(m_file.path());

    LogCapture log;
    {
        // The end of this block destroys the transaction while it is open and has rows that were
        // not committed.
        auto doomed = m_file.storage().writeTransaction();
        doomed->addResult("lost", protocolNamed("p"), CycleRange{0, 1, 1}, {}, {});
        doomed->addMip(placeAt(1, 2, 3), CycleId(0), sampleMip(2, 2));
    }
    EXPECT_TRUE(log.contains("A transaction should never be closed by its destructor", spdlog::level::critical));
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM segmentation_result;"), "before");
    EXPECT_EQ(scalar("SELECT count(*) FROM location;"), "0");
    // Compares the whole file byte by byte, which would also show changes that the two row counts
    // do not cover.
    EXPECT_EQ(zv::test::readFile(m_file.path()), before);
    // And the lock is free again.
    auto reader = m_file.storage().readTransaction();
    EXPECT_TRUE(reader->close());
}

/// A second connection to the file that holds a read transaction until end: while it does,
/// SQLite refuses to commit a write to the file.
class ReaderHoldingTheFile
{
public:
    explicit ReaderHoldingTheFile(const std::filesystem::path& path)
    {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // BEGIN alone takes no lock in SQLite; the first read does. The SELECT is therefore
        // needed, and its shared lock lasts until the transaction ends.
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "SELECT count(*) FROM segmentation_result", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~ReaderHoldingTheFile()
    {
        // Ends the read transaction and with it the lock on the file, so a write can be committed
        // again once this object is gone.
        EXPECT_EQ(sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(m_db);
    }

private:
    sqlite3* m_db = nullptr;
};

/// A new connection's count of the rows of table: -1 when the file cannot be read ("database is locked").
int rowsSeenByANewConnection(const std::filesystem::path& path, const std::string& table)
{
    // Both pointers start as null, which sqlite3_close and sqlite3_finalize accept, so the cleanup
    // runs on every path. The handle is closed after a failed open too, as SQLite requires.
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        // The table name is joined into the text because SQL parameters can stand for values only,
        // not for names.
        const std::string sql = "SELECT count(*) FROM " + table;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

TEST_F(WriteTransactionTest, ARefusedCommitRollsBackAndFreesTheFile)
{
    // Gives the file one committed row, so the state before the refused commit differs from an
    // empty file.
    addResult("kept");
    ASSERT_TRUE(m_transaction->commit());
    const std::string before = zv::test::readFile(m_file.path());

    auto refused = m_file.storage().writeTransaction();
    refused->addResult("refused", protocolNamed("p"), CycleRange{0, 1, 1}, {}, {});
    refused->addMip(placeAt(1, 2, 3), CycleId(0), sampleMip(2, 2));
    {
        // The reader lives only inside this block. It must be gone before the file is examined, so
        // that a lock found later could come only from the refused transaction.
        ReaderHoldingTheFile reader(m_file.path());
        LogCapture log;
        // A refusal is reported by false and not by an exception. The transaction is over all the
        // same: it was rolled back and cannot be committed a second time.
        EXPECT_FALSE(refused->commit());
        EXPECT_FALSE(refused->isOpen());
        EXPECT_TRUE(log.contains("database is locked"));
        EXPECT_TRUE(log.contains("The commit was refused; the transaction is rolled back", spdlog::level::err));
    }

    // Other connections read the file again, as it was before the refused transaction.
    EXPECT_EQ(rowsSeenByANewConnection(m_file.path(), "segmentation_result"), 1);
    // The refused transaction had added a MIP at a new place, so a location row here would mean
    // that part of it was written.
    EXPECT_EQ(rowsSeenByANewConnection(m_file.path(), "location"), 0);
    EXPECT_EQ(zv::test::readFile(m_file.path()), before);

    // And the next write on the same storage goes through.
    auto next = m_file.storage().writeTransaction();
    // Shows that the refused commit gave the lock back and left the connection able to write; the
    // file then holds the first and the last result, but not the refused one.
    next->addResult("next", protocolNamed("p"), CycleRange{0, 1, 1}, {}, {});
    EXPECT_TRUE(next->commit());
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM segmentation_result;"), "kept,next");
}

} // namespace
} // namespace zv::storage
