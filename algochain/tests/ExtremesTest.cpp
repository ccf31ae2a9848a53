#include <algochain/proc/utils/Extremes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>
#include <random>
#include <vector>

namespace zv::test {
namespace {

struct Case
{
    std::size_t count;
    double nanShare;  // of the values drawn at random
    double zeroShare; // zeros of either sign, which compare equal
    std::uint32_t seed;
};

std::vector<float> draw(const Case& c)
{
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::uniform_real_distribution<float> value(-5.0f, 5.0f);
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values(c.count);
    for (auto& v : values) {
        const double u = share(random);
        if (u < c.nanShare)
            v = share(random) < 0.5 ? std::numeric_limits<float>::quiet_NaN()
                                    : -std::numeric_limits<float>::quiet_NaN();
        else if (u < c.nanShare + c.zeroShare)
            v = share(random) < 0.5 ? 0.0f : -0.0f;
        else if (u > 0.9999)
            v = share(random) < 0.5 ? inf : -inf;
        else
            v = value(random);
    }
    return values;
}

void expectAsMinmaxElement(const std::vector<float>& values)
{
    const auto [low, high] = zv::algochain::extremes(values.data(), values.size());
    const auto [first, last] = std::minmax_element(values.begin(), values.end());
    EXPECT_EQ(std::bit_cast<std::uint32_t>(low), std::bit_cast<std::uint32_t>(*first));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(high), std::bit_cast<std::uint32_t>(*last));
}

TEST(ExtremesTest, FindsWhatMinmaxElementFindsBitForBit)
{
    constexpr std::size_t PART = std::size_t(1) << 20;
    std::vector<Case> cases;
    std::uint32_t seed = 1;
    // Short arrays of every parity, and arrays across several parts with a tail of each parity.
    for (std::size_t count : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4), std::size_t(5),
                              std::size_t(17), 2 * PART + 1, 3 * PART + 6}) {
        for (double nan : {0.0, 1e-5, 0.3, 1.0})
            for (double zero : {0.0, 0.2})
                cases.push_back({count, nan, count > 100 && zero > 0.0 ? 0.9 : zero, seed++});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " values, NaN " << c.nanShare << ", zeros " << c.zeroShare);
        expectAsMinmaxElement(draw(c));
    }
}

TEST(ExtremesTest, NaNAtEachPlaceOfTheSearchSteersItAlike)
{
    constexpr std::size_t PART = std::size_t(1) << 20;
    constexpr std::size_t COUNT = 2 * PART + 3;
    std::vector<float> base(COUNT);
    for (std::size_t i = 0; i < COUNT; ++i)
        base[i] = static_cast<float>((i * 7919) % 1000) - 500.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Place
    {
        std::vector<std::size_t> nan;
        std::vector<std::pair<std::size_t, float>> set; // values beyond the others' range
    };
    // The first pair, either side of a pair, both of a pair, around the parts' ends, the tail;
    // extremes placed where a search that let NaN steer it otherwise would miss them or keep them.
    const std::vector<Place> places{
        {{0}, {}},
        {{1}, {}},
        {{0, 1}, {}},
        {{2}, {}},
        {{3}, {}},
        {{2, 3}, {}},
        {{PART}, {}},
        {{PART + 1}, {}},
        {{PART + 2}, {}},
        {{PART + 3}, {}},
        {{PART + 1, PART + 2}, {}},
        {{PART + 2, COUNT - 2}, {}},
        {{COUNT - 1}, {}},
        {{COUNT - 2}, {}},
        {{5, COUNT - 1}, {}},
        {{PART + 2}, {{10, 1000.0f}}},
        {{PART + 3}, {{10, 1000.0f}}},
        {{PART + 2}, {{PART + 100, -1000.0f}}},
        {{PART + 2}, {{PART + 101, -1000.0f}, {PART + 1000, 1000.0f}}},
        {{COUNT - 2}, {{COUNT - 1, -1000.0f}}},
        {{COUNT - 3}, {{COUNT - 1, 1000.0f}}},
        {{}, {{COUNT - 1, -0.0f}, {4, 0.0f}, {7, -1000.0f}}},
    };
    for (std::size_t p = 0; p < places.size(); ++p) {
        SCOPED_TRACE(p);
        std::vector<float> values = base;
        for (std::size_t i : places[p].nan)
            values[i] = nan;
        for (const auto& [i, v] : places[p].set)
            values[i] = v;
        expectAsMinmaxElement(values);
    }
}

TEST(ExtremesTest, ZerosOfBothSignsAtTheExtremesAreTheOnesTheSearchKeeps)
{
    // Zeros compare equal: of several smallest the first counts, of several largest the last.
    constexpr std::size_t PART = std::size_t(1) << 20;
    for (const float sign : {1.0f, -1.0f}) {
        SCOPED_TRACE(sign);
        std::vector<float> values(2 * PART + 5);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = sign * (1.0f + static_cast<float>(i % 977));
        // In each whole part, zeros of both signs in every order: the first one positive, the last
        // one negative.
        for (std::size_t first = 0; first + PART <= values.size(); first += PART) {
            const std::size_t end = first + PART;
            for (std::size_t i = first + 9; i + 1000 < end; i += 7)
                values[i] = (i * 2654435761u) % 3 == 0 ? 0.0f : -0.0f;
            values[first + 9] = 0.0f;
            values[end - 3] = -0.0f;
        }
        expectAsMinmaxElement(values);
    }
}

TEST(ExtremesTest, EmptyArrayGivesZeros)
{
    const auto [low, high] = zv::algochain::extremes(nullptr, 0);
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 0.0f);
}

} // namespace
} // namespace zv::test
