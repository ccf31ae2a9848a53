/*
 * Runs SegmentationMasks against a real SQLite file: storing label masks, finding them again,
 * listing them with their MIPs and recording objects on them. The fixture first writes locations,
 * MIPs, results and populations, because a mask row refers to a MIP that is found from location
 * and cycle. Tests store through the statement object and check the outcome through its readers,
 * through plain SQL on the same file, or both. Failing calls are matched on their message, some
 * also on the log level.
 */
#include "ResultRows.h"
#include "sqlite3/statement/SegmentationMasks.h"
#include "sqlite3/statement/Utils.h"

#include <record_store/SegmentationQuery.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::ResultFile;
using zv::test::expectLoggedThrow;
using zv::test::LogCapture;

/// Height 3, width 2: rows (0 1) (1 0) (2 2).
MaskImage sampleMask()
{
    // The shape is height first, then width, and the labels follow row by row. Unequal sides make
    // a swap of the two visible: the stored row must read width 2, height 3.
    MaskImage mask({3, 2});
    const unsigned short labels[] = {0, 1, 1, 0, 2, 2};
    std::copy(std::begin(labels), std::end(labels), mask.data());
    return mask;
}

/// A location known only by its row id, as the mask lookups use it.
LocationInfo locationRow(std::int64_t id)
{
    LocationInfo info;
    info.locationId = LocationId(id);
    return info;
}

std::vector<unsigned short> labelsOf(const MaskImage& mask)
{
    // Relies on the labels lying contiguously; for the sample this copies 3 * 2 = 6 values.
    return std::vector<unsigned short>(mask.data(), mask.data() + mask.shape()[0] * mask.shape()[1]);
}

/// Locations 1 and 2 with MIPs at cycles 0 and 1 (MIP ids 1, 2 at location 1; 3, 4 at location 2);
/// results 1 (parent) and 2 (child of 1), each with populations 0 and 1.
class MasksTest : public ::testing::Test
{
protected:
    MasksTest()
    {
        // Location 2 gets a different value in each position: 3, 1 and 2 come back as well D2,
        // number 2 in the pairing test.
        m_file.addLocation(1, 0, 0, 0);
        m_file.addLocation(2, 3, 1, 2);
        // The arguments are MIP id, location and cycle, so location 2 at cycle 1 leads to MIP 4.
        m_file.addMip(1, 1, 0);
        m_file.addMip(2, 1, 1);
        m_file.addMip(3, 2, 0);
        m_file.addMip(4, 2, 1);
        m_file.addResult(1);
        m_file.addResult(2, 1);
        for (int result : {1, 2})
            for (int population : {0, 1})
                m_file.addPopulation(result, population);
    }

    // Stores the sample mask with the fixed group value "g". Exceptions from the insert pass
    // through to the test.
    MaskId insert(int result, int location, int cycle, int population)
    {
        return m_masks.insert(ResultId(result), LocationId(location), CycleId(cycle), PopulationId(population), "g",
                              sampleMask());
    }
    // Gives mask rows and blob rows as one string, so that a mask row left behind without its blob
    // would turn "1/1" into "2/1".
    std::string tableSizes() const
    {
        return m_file.scalar("SELECT (SELECT COUNT(*) FROM mask) || '/' || (SELECT COUNT(*) FROM blob_mask);");
    }

    // Must stay declared before m_masks, whose initializer uses the open connection.
    ResultFile m_file;
    SegmentationMasks m_masks{m_file.db()};
};

TEST_F(MasksTest, MaskRoundTripsWithItsShapeAndLabels)
{
    const MaskId id = insert(1, 2, 1, 0);
    EXPECT_EQ(m_file.shell("SELECT id, result_id, mip_id, population_id, width, height, segmentation_group_param_value "
                           "FROM mask;"),
              std::to_string(id.value()) + "|1|4|0|2|3|g\n");
    // The lookups take the population second and the location third, whereas insert() takes the
    // population last.
    EXPECT_EQ(m_masks.findId(ResultId(1), PopulationId(0), LocationId(2), CycleId(1)), id);

    const MaskEntry entry = m_masks.load(ResultId(1), PopulationId(0), locationRow(2), CycleId(1));
    EXPECT_EQ(entry.id, id);
    EXPECT_EQ(entry.resultId, ResultId(1));
    EXPECT_EQ(entry.locationId, LocationId(2));
    EXPECT_EQ(entry.cycle, CycleId(1));
    // Stops the test here on a null mask, since the next checks dereference it.
    ASSERT_TRUE(entry.mask);
    EXPECT_EQ(entry.mask->shape(), (MaskImage::Shape{3, 2}));
    EXPECT_EQ(labelsOf(*entry.mask), (std::vector<unsigned short>{0, 1, 1, 0, 2, 2}));
}

TEST_F(MasksTest, InsertIdIsTheMaskRowWhateverTheBlobRows)
{
    // A stray blob row moves the blob table's row ids ahead of the mask table's.
    m_file.run("INSERT INTO mask (id, result_id, mip_id, population_id, width, height) VALUES (1, 1, 1, 1, 1, 1);"
               "INSERT INTO blob_mask (mask_id, data) VALUES (1, x'00'), (1, x'00'), (1, x'00');");
    // The next mask id is 2 while the next blob row id is 4, so an id taken from the last inserted
    // row after the blob was written would be wrong.
    const MaskId id = insert(1, 1, 1, 0);
    EXPECT_EQ(id, MaskId(2));
    // The newest blob row must point at mask 2, otherwise the labels would belong to another mask.
    EXPECT_EQ(m_file.scalar("SELECT mask_id FROM blob_mask ORDER BY ROWID DESC LIMIT 1;"), "2");
}

TEST_F(MasksTest, FailedInsertsLeaveBothTablesUnchanged)
{
    insert(1, 1, 0, 0);
    const std::string before = tableSizes();
    // Location 1 has no MIP at cycle 7, so there is nothing the mask could refer to.
    expectLoggedThrow<RuntimeError>([&] { insert(1, 1, 7, 0); },
                                    "Failed to insert new Mask for result 1 and loc 1 and cycle 7 and population 0");
    // Repeats the key of the first insert; a second mask for the same result, MIP and population
    // is refused.
    expectLoggedThrow<RuntimeError>([&] { insert(1, 1, 0, 0); },
                                    "Failed to insert new Mask for result 1 and loc 1 and cycle 0 and population 0");
    // Cycle 1 does have a MIP here, which leaves the unknown population 5 as the reason for the
    // failure.
    expectLoggedThrow<RuntimeError>([&] { insert(1, 1, 1, 5); },
                                    "Failed to insert new Mask for result 1 and loc 1 and cycle 1 and population 5");
    EXPECT_EQ(tableSizes(), before);
    EXPECT_EQ(before, "1/1");
}

TEST_F(MasksTest, MissingMaskIdIsMinusOneWithAnInfoLine)
{
    insert(1, 1, 0, 0);
    // Capturing starts after the insert, so the single expected line comes from findId(). A
    // missing mask is an ordinary answer there, while load() throws for it.
    LogCapture log;
    EXPECT_EQ(m_masks.findId(ResultId(1), PopulationId(1), LocationId(1), CycleId(0)), MaskId(-1));
    EXPECT_TRUE(log.contains(" Failed to retrieve maskId with (result_id=1 , population_id=1, loc_id=1, cycle_id=0)",
                             spdlog::level::info));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(MasksTest, CountIsPerResultAndPopulation)
{
    // Of the four masks, one differs in population and one in result. Ignoring either key would
    // make the first count 3 instead of 2.
    insert(1, 1, 0, 0);
    insert(1, 2, 0, 0);
    insert(1, 1, 0, 1);
    insert(2, 1, 0, 0);
    EXPECT_EQ(m_masks.count(ResultId(1), PopulationId(0)), 2);
    EXPECT_EQ(m_masks.count(ResultId(1), PopulationId(1)), 1);
    EXPECT_EQ(m_masks.count(ResultId(2), PopulationId(1)), 0);
}

TEST_F(MasksTest, MissingOrDamagedMaskFailsToLoadAtDebugLevel)
{
    const MaskId id = insert(1, 1, 0, 0);
    const LocationInfo location = locationRow(1);
    expectLoggedThrow<RuntimeError>([&] { m_masks.load(ResultId(1), PopulationId(1), location, CycleId(0)); },
                                    "Failed to load image with result Id 1, population Id 1, location Id 1 and cycle 0",
                                    spdlog::level::debug);

    // Four labels where six are announced.
    const QByteArray shortBlob = compress(QByteArray(8, '\1'));
    sqlite3_stmt* update = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(m_file.db(), "UPDATE blob_mask SET data = ?1 WHERE mask_id = ?2;", -1, &update, nullptr),
        SQLITE_OK);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes during the call.
    sqlite3_bind_blob(update, 1, shortBlob.constData(), int(shortBlob.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update, 2, id.value());
    ASSERT_EQ(sqlite3_step(update), SQLITE_DONE);
    sqlite3_finalize(update);
    // The mask row exists this time, yet the message has the same form as for a missing mask.
    expectLoggedThrow<RuntimeError>([&] { m_masks.load(ResultId(1), PopulationId(0), location, CycleId(0)); },
                                    "Failed to load image with result Id 1, population Id 0, location Id 1 and cycle 0",
                                    spdlog::level::debug);
}

TEST_F(MasksTest, ObjectsAreStoredOnceAndListedForTheirResultOnly)
{
    const MaskId parentMask = insert(1, 1, 0, 0);
    // The indexes are inserted out of order and the results sorted before comparing, so the test
    // does not depend on a listing order.
    for (int index : {4, 2, 9})
        EXPECT_TRUE(m_masks.insertObject(ResultId(1), parentMask, PopulationId(0), index));
    // The child's population 0 shares the number of the parent's and records its objects on the
    // parent's mask.
    for (int index : {2, 5})
        m_masks.insertObject(ResultId(2), parentMask, PopulationId(0), index);
    expectLoggedThrow<RuntimeError>([&] { m_masks.insertObject(ResultId(1), parentMask, PopulationId(0), 4); },
                                    "Failed to insert mask_object record (result_id=1 , mask_id="
                                        + std::to_string(parentMask.value()) + ", population_id=0, object_index=4)");

    std::vector<std::int64_t> parent = m_masks.objectIndexes(ResultId(1), parentMask, PopulationId(0));
    std::sort(parent.begin(), parent.end());
    EXPECT_EQ(parent, (std::vector<std::int64_t>{2, 4, 9}));
    std::vector<std::int64_t> child = m_masks.objectIndexes(ResultId(2), parentMask, PopulationId(0));
    std::sort(child.begin(), child.end());
    EXPECT_EQ(child, (std::vector<std::int64_t>{2, 5}));
    EXPECT_TRUE(m_masks.objectIndexes(ResultId(1), parentMask, PopulationId(1)).empty());
}

TEST_F(MasksTest, ChildObjectsFindTheParentMask)
{
    const MaskId parentMask = insert(1, 2, 1, 0);
    m_masks.insertObject(ResultId(2), parentMask, PopulationId(1), 3);

    // The first argument is the result owning the mask; the next two name the population and
    // result whose objects must lie on it.
    const auto found = m_masks.findForPopulation(ResultId(1), PopulationId(1), ResultId(2), LocationId(2), CycleId(1));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, parentMask);
    EXPECT_EQ(found->resultId, ResultId(1));
    EXPECT_EQ(labelsOf(*found->mask), (std::vector<unsigned short>{0, 1, 1, 0, 2, 2}));
    // Result 2 owns no mask, and cycle 0 has none at this location. Both give an empty optional
    // instead of an exception.
    EXPECT_FALSE(m_masks.findForPopulation(ResultId(2), PopulationId(1), ResultId(2), LocationId(2), CycleId(1)));
    EXPECT_FALSE(m_masks.findForPopulation(ResultId(1), PopulationId(1), ResultId(2), LocationId(2), CycleId(0)));
}

TEST_F(MasksTest, MaskWithObjectsCannotBeDeletedOnItsOwn)
{
    const MaskId id = insert(1, 1, 0, 0);
    m_masks.insertObject(ResultId(1), id, PopulationId(0), 1);
    // The object row still refers to the mask, so SQLite has to reject the delete and keep the
    // mask and its blob.
    EXPECT_NE(sqlite3_exec(m_file.db(), ("DELETE FROM mask WHERE id = " + std::to_string(id.value()) + ";").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(tableSizes(), "1/1");
}

TEST_F(MasksTest, MipsAndMasksPairEachMaskWithItsMip)
{
    // The first two masks match result 1 and population 0; the third differs in population and the
    // fourth in result.
    insert(1, 1, 1, 0);
    insert(1, 2, 0, 0);
    insert(1, 2, 1, 1);
    insert(2, 1, 0, 0);

    SegmentationQuery<MipMaskEntry> query(*m_masks.mipsAndMasks(ResultId(1), PopulationId(0)));
    std::vector<std::string> rows;
    const MipFrame expected = test::sampleMip(3, 2);
    for (const MipMaskEntry& entry : query) {
        rows.push_back(std::to_string(entry.location.locationId.value()) + "@" + std::to_string(entry.cycle.value())
                       + " well " + entry.location.location.well().wellName() + " #"
                       + std::to_string(entry.location.location.numberWithinWell().value()) + " population "
                       + std::to_string(entry.populationId.value()));
        // Has to hold before the memcmp below, which reads six floats from both images and
        // compares them bit for bit.
        ASSERT_EQ(entry.mip.dims(), expected.dims());
        EXPECT_EQ(std::memcmp(entry.mip.data(), expected.data(), 6 * sizeof(float)), 0);
        ASSERT_TRUE(entry.mask);
        EXPECT_EQ(labelsOf(*entry.mask), (std::vector<unsigned short>{0, 1, 1, 0, 2, 2}));
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"1@1 well A1 #0 population 0", "2@0 well D2 #2 population 0"}));
}

TEST_F(MasksTest, MasksOfAResultListEveryMaskOfIt)
{
    insert(1, 1, 0, 0);
    insert(1, 2, 1, 1);
    insert(2, 1, 0, 0);
    // No population is given here, so the masks of populations 0 and 1 are both expected and that
    // of result 2 is not.
    SegmentationQuery<MaskEntry> query(*m_masks.masksOfResult(ResultId(1)));
    std::vector<std::string> rows;
    for (const MaskEntry& entry : query)
        rows.push_back(std::to_string(entry.locationId.value()) + "@" + std::to_string(entry.cycle.value()));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"1@0", "2@1"}));
}

} // namespace
} // namespace zv::storage::statement
