/*
 * Exercises getOrGenerateMask on a small segmentation file with a parent and a derived result. A
 * mask can come from three places: stored with the result itself, stored with its parent, or built
 * from the object list of a filtered population. The log tells the cases apart, since only
 * building a mask is announced.
 */
#include "data_ops/MaskProvider.h"
#include "data_ops/testing/SegBuilder.h"

#include <record_store/SegmentationReadTransaction.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <vector>

namespace zv::data_ops {
namespace {

using storage::PopulationId;
using storage::ResultId;
using testing::locationAt;
using testing::maskOf;

std::vector<unsigned short> labelsOf(const storage::MaskImage& mask)
{
    return std::vector<unsigned short>(mask.data(), mask.data() + mask.count());
}

/// A parent result with a stored mask of population 1 (objects 1 to 7), a derived result with
/// populations 1 (none stored: the parent's), 2 (objects 3 and 7) and 3 (no objects).
class MaskProviderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Order matters here: the parent must exist before the child can name it, and the read
        // transaction is opened only after the commit so that it reads the finished data.
        testing::SegBuilder builder(m_file.storage());
        m_parent = builder.addResult("cells");
        m_child = builder.addResult("filtered", m_parent);
        builder.addPopulation(m_parent, PopulationId(1), "all", {"#ff0000", "#00ff00"});
        builder.addPopulation(m_child, PopulationId(2), "some", {"#0000ff"});
        builder.addPopulation(m_child, PopulationId(3), "nothing");
        // Label 3 occurs twice, at elements 2 and 7, so a generated mask must restore each pixel
        // of an object and not just the first.
        const auto mask = maskOf(2, 4, {1, 2, 3, 4, 5, 6, 7, 3});
        builder.addMask(m_parent, PopulationId(1), m_place, CycleId(0), mask);
        builder.addMaskObjects(m_parent, PopulationId(1), PopulationId(1), m_place, CycleId(0), {1, 2, 3, 4, 5, 6, 7});
        // The objects of the derived populations refer to labels in the mask of population 1, from
        // which their own masks can be built.
        builder.addMaskObjects(m_child, PopulationId(2), PopulationId(1), m_place, CycleId(0), {3, 7});
        builder.addMaskObjects(m_child, PopulationId(3), PopulationId(1), m_place, CycleId(0), {});
        builder.commit();
        m_read = m_file.storage().readTransaction();
    }

    testing::SegFile m_file;
    const Location m_place = locationAt(1, 2, 1);
    ResultId m_parent;
    ResultId m_child;
    // Declared after m_file and therefore destroyed before it, so the transaction never outlives
    // the storage it reads.
    std::shared_ptr<storage::SegmentationReadTransaction> m_read;
};

TEST_F(MaskProviderTest, AStoredMaskIsReturnedAsItIs)
{
    zv::test::LogCapture log;
    const auto mask = getOrGenerateMask(m_read, m_parent, PopulationId(1), m_place, CycleId(0));
    EXPECT_EQ(labelsOf(*mask), (std::vector<unsigned short>{1, 2, 3, 4, 5, 6, 7, 3}));
    EXPECT_TRUE(log.matching("built on-the-fly").empty());
}

TEST_F(MaskProviderTest, ADerivedResultTakesItsParentsMaskSilently)
{
    zv::test::LogCapture log;
    // The child has no mask of its own for population 1, so the expected labels are those stored
    // under m_parent.
    const auto mask = getOrGenerateMask(m_read, m_child, PopulationId(1), m_place, CycleId(0));
    EXPECT_EQ(labelsOf(*mask), (std::vector<unsigned short>{1, 2, 3, 4, 5, 6, 7, 3}));
    EXPECT_TRUE(log.lines().empty() || log.matching("built on-the-fly").empty());
}

TEST_F(MaskProviderTest, AFilteredPopulationIsBuiltFromItsObjects)
{
    struct Case
    {
        int population;
        std::vector<unsigned short> labels;
    };
    // Population 2 keeps objects 3 and 7 with their original labels, not renumbered, and all other
    // pixels become 0. Population 3 has no objects, which must give a blank mask of the full 2 x 4
    // shape instead of a failure.
    for (const Case& c : {Case{2, {0, 0, 3, 0, 0, 0, 7, 3}}, Case{3, {0, 0, 0, 0, 0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.population);
        zv::test::LogCapture log;
        const auto mask = getOrGenerateMask(m_read, m_child, PopulationId(c.population), m_place, CycleId(0));
        EXPECT_EQ(mask->shape()[0], 2u);
        EXPECT_EQ(mask->shape()[1], 4u);
        EXPECT_EQ(labelsOf(*mask), c.labels);
        // The place built by locationAt(1, 2, 1) appears in the message as well B3, because the
        // indices start at 0 while the printed name starts at A and 1.
        EXPECT_TRUE(log.contains("Mask for population " + std::to_string(c.population)
                                     + ", well B3 and cycle 0 will be built on-the-fly.",
                                 spdlog::level::info));
    }
}

} // namespace
} // namespace zv::data_ops
