/*
 * Checks the column and row ranges that enclose wells, locations or acquisition areas, and the
 * comparison of such a range with a set of reference wells. BoundingBox takes the smallest and
 * largest column and row, and refuses empty input and invalid bounds. BoundingBoxValidation then
 * reports which outer columns and rows of the areas the reference wells leave uncovered, with
 * extra demands when those wells lie on one line.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/acquisition/BoundingBox.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using acquisition::ParametrizedArea;
using acquisition::ParametrizedAreaList;
using test::messageOf;

// Each pair is column first, then row. Repeated pairs collapse into one, as the result is a set.
std::set<WellAddress> wells(std::initializer_list<std::pair<int, int>> coordinates)
{
    std::set<WellAddress> set;
    for (const auto& [x, y] : coordinates)
        set.insert(WellAddress(x, y, ""));
    return set;
}

// Builds a single area from two opposite corners. The arguments group both columns and then both
// rows, whereas a WellAddress wants a column and a row, hence the crossed order below.
ParametrizedAreaList areas(int colMin, int colMax, int rowMin, int rowMax)
{
    return ParametrizedAreaList(ParametrizedArea("area", acquisition::GridScan(), 1, FluoParametersList(),
                                                 WellAddress(colMin, rowMin, ""), WellAddress(colMax, rowMax, ""),
                                                 ParametrizedArea::UserAnnotations()));
}

void expectBox(const BoundingBox& box, int colMin, int colMax, int rowMin, int rowMax)
{
    EXPECT_EQ(box.colMin, colMin);
    EXPECT_EQ(box.colMax, colMax);
    EXPECT_EQ(box.rowMin, rowMin);
    EXPECT_EQ(box.rowMax, rowMax);
}

TEST(BoundingBoxTest, BoxesOfWellsAndLocations)
{
    const BoundingBox single(wells({{3, 2}}));
    expectBox(single, 3, 3, 2, 2);
    EXPECT_TRUE(single.isLinear());
    // The largest column and the largest row come from different wells, (4, 1) and (2, 3), so the
    // corner (4, 3) of the box is not itself in the set.
    const BoundingBox spread(wells({{0, 0}, {4, 1}, {2, 3}}));
    expectBox(spread, 0, 4, 0, 3);
    EXPECT_FALSE(spread.isLinear());
    const Location a(WellAddress(5, 6, ""), Position(), 0, "location", "Location");
    const Location b(WellAddress(5, 6, ""), Position(), 1, "location", "Location");
    // Two locations in the same well give a box of that one well.
    expectBox(BoundingBox(LocationList({a, b}, "")), 5, 5, 6, 6);
    EXPECT_TRUE(BoundingBox(0, 0, 0, 0).isLinear());
}

TEST(BoundingBoxTest, InvalidAndEmptyBoxes)
{
    test::LogCapture log;
    EXPECT_EQ(messageOf<RuntimeError>([] { BoundingBox(2, 1, 0, 0); }), "Invalid bounds 2, 1, 0, 0");
    EXPECT_EQ(messageOf<RuntimeError>([] { BoundingBox(-1, 1, 0, 0); }), "Invalid bounds -1, 1, 0, 0");
    EXPECT_EQ(messageOf<RuntimeError>([] { BoundingBox(0, 1, 3, 2); }), "Invalid bounds 0, 1, 3, 2");
    // Braces keep this an object; with parentheses it would declare a function named box and throw
    // nothing.
    EXPECT_EQ(messageOf<RuntimeError>([] { BoundingBox box{std::set<WellAddress>()}; }),
              "Cannot create an empty bounding box");
    EXPECT_EQ(messageOf<RuntimeError>([] { BoundingBox box{LocationList()}; }), "Cannot create an empty bounding box");
    EXPECT_TRUE(log.contains("Invalid bounds 2, 1, 0, 0", spdlog::level::err));
}

TEST(BoundingBoxTest, Aligned)
{
    EXPECT_TRUE(aligned(wells({{0, 0}, {1, 1}, {2, 2}, {3, 3}})));
    EXPECT_TRUE(aligned(wells({{0, 0}, {7, 3}})));
    EXPECT_TRUE(aligned(wells({})));
    EXPECT_FALSE(aligned(wells({{0, 0}, {1, 0}, {0, 1}})));
    // A vertical line has no finite slope, so it needs its own check. No wells, or just two, also
    // count as aligned.
    EXPECT_TRUE(aligned(wells({{2, 0}, {2, 5}, {2, 9}})));
}

TEST(BoundingBoxTest, Validation)
{
    struct Case
    {
        const char* what;
        ParametrizedAreaList areas;
        std::set<WellAddress> reference;
        std::set<int> cols;
        std::set<int> rows;
    };
    // The edges must match exactly. In the fifth case the reference reaches column 6, beyond the
    // pattern's last column 4, and 4 is still missing. In the last one it spans columns 2 to 3 and
    // rows 1 to 2, so 1, 4 and row 0 are missing while row 2 matches. Two wells always lie on one
    // line, so row 0 is asked for even though the box fits.
    const std::vector<Case> cases = {
        {"no reference", areas(1, 4, 0, 2), {}, {1, 4}, {0, 2}},
        {"no reference, one well", areas(5, 5, 5, 5), {}, {5}, {5}},
        {"same box, spread", areas(1, 4, 0, 2), wells({{1, 0}, {4, 2}, {2, 1}}), {}, {}},
        {"same box, on one line", areas(1, 4, 0, 2), wells({{1, 0}, {4, 2}}), {}, {0}},
        {"reference beyond the pattern", areas(1, 4, 0, 2), wells({{1, 0}, {6, 2}, {2, 1}}), {4}, {}},
        {"reference short of the pattern", areas(1, 4, 0, 2), wells({{2, 1}, {3, 2}, {2, 2}}), {1, 4}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BoundingBoxValidation validation(c.areas, c.reference);
        EXPECT_EQ(validation.missingCols(), c.cols);
        EXPECT_EQ(validation.missingRows(), c.rows);
    }
    // Having no areas is an error, not an empty result, since there is no box to compare with.
    EXPECT_EQ(messageOf<RuntimeError>([] { BoundingBoxValidation v(ParametrizedAreaList(), {}); }),
              "Cannot create an empty bounding box");
}

} // namespace
} // namespace zv
