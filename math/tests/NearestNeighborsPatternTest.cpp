#include <zvmath/NearestNeighborsPattern.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>

namespace zv {
namespace {

using Positions = std::vector<std::array<int, 2>>;
using Order = std::vector<std::uint64_t>;

TEST(NearestNeighborsPatternTest, WalksColumnsAsASerpentine)
{
    struct Case
    {
        const char* name;
        Positions positions;
        Order expected;
    };
    const Case cases[] = {
        {"SecondColumnDownwards", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}, {0, 1, 2, 5, 4, 3}},
        {"TieGoesUpwards", {{0, 5}, {1, 0}, {1, 10}}, {0, 1, 2}},
        {"UnsortedInputThreeColumns", {{2, 1}, {0, 1}, {1, 0}, {0, 0}, {1, 1}, {2, 0}}, {3, 1, 4, 2, 5, 0}},
        {"ColumnsWithGaps", {{10, 3}, {-4, 7}, {-4, 1}, {10, 8}}, {2, 1, 3, 0}},
        {"Empty", {}, {}},
        {"ExtremeRowsDoNotOverflow", {{0, INT_MIN}, {1, INT_MAX}, {1, INT_MIN}}, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nearestNeighborsPattern(c.positions), c.expected);
    }
}

TEST(NearestNeighborsPatternTest, ListsEveryIndexOnce)
{
    Positions positions;
    for (int column = 0; column < 7; ++column) {
        for (int row = 0; row < 5; ++row) {
            positions.push_back({(column * 3) % 7, (row * 2 + column) % 5});
        }
    }
    Order order = nearestNeighborsPattern(positions);
    std::sort(order.begin(), order.end());
    Order all(positions.size());
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_EQ(order, all);
}

} // namespace
} // namespace zv
