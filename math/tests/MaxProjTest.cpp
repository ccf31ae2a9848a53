/*
 * Checks the maximum over the first axis of a volume laid out as depth, rows and columns. Small
 * cases pin the rules for NaN, infinities and equal values, and a volume that counts data requests
 * shows that empty shapes are never read. A wrong output shape must throw and log before anything
 * is written. Finally a large random volume is compared with a plain serial loop.
 */
#include <zvmath/MaxProj.h>

#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zv::math {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

using Volume = memory::UnmanagedConstArray<float, 3>;
using Plane = memory::UnmanagedArray<float, 2>;

// A volume whose shape may have no elements and whose data must never be read.
class UnreadableVolume : public memory::ConstArray<float, 3>
{
public:
    explicit UnreadableVolume(Shape shape) : m_shape(shape) {}
    const float* data() const override
    {
        // Counting lets a test prove that the data was never asked for; the null result keeps an
        // unwanted read from passing unnoticed.
        ++dataCalls;
        return nullptr;
    }
    const Shape& shape() const override { return m_shape; }
    std::size_t count() const override { return m_shape[0] * m_shape[1] * m_shape[2]; }

    // Mutable because data() is const.
    mutable int dataCalls = 0;

private:
    Shape m_shape;
};

bool sameFloat(float a, float b)
{
    // NaN never equals itself, so a pair of NaN is accepted explicitly. +0 and -0 count as the
    // same here.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

struct SmallCase
{
    const char* name;
    std::size_t depth, rows, cols;
    // Plane after plane, row by row within each: value (k, r, c) sits at k * rows * cols + r *
    // cols + c.
    std::vector<float> volume;
    std::vector<float> expected;
};

class MaxProjSmallCaseTest : public testing::TestWithParam<SmallCase>
{
};

TEST_P(MaxProjSmallCaseTest, GivesTheLargestValueOfEveryPixel)
{
    const SmallCase& c = GetParam();
    Volume in({c.depth, c.rows, c.cols}, c.volume.data());
    // No case expects -123, so a pixel that was never written would fail.
    std::vector<float> result(c.rows * c.cols, -123.0f);
    Plane out({c.rows, c.cols}, result.data());
    computeMaxProj<0>(in, out);
    for (std::size_t i = 0; i < result.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sameFloat(result[i], c.expected[i])) << result[i] << " vs " << c.expected[i];
    }
}

// In NaNInPlaneZeroStays, pixel 0 sees NaN, 5, 7 and no value compares greater than NaN, so NaN
// stays. In LaterNaNNeverReplaces it sees 1, NaN, 2 and ends at 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaxProjSmallCaseTest,
    testing::Values(SmallCase{"OnePlaneIsReturnedUnchanged", 1, 2, 2, {1, -2, NaN, 4}, {1, -2, NaN, 4}},
                    SmallCase{"TwoPlanes", 2, 1, 2, {1, 5, 3, 2}, {3, 5}},
                    SmallCase{"NaNInPlaneZeroStays", 3, 1, 2, {NaN, 1, 5, 2, 7, 3}, {NaN, 3}},
                    SmallCase{"LaterNaNNeverReplaces", 3, 1, 2, {1, 4, NaN, NaN, 2, 3}, {2, 4}},
                    SmallCase{"NegativeValuesAndInfinities",
                              2,
                              2,
                              2,
                              {-5, -1, -std::numeric_limits<float>::infinity(), 0, -6, -0.5f, -7,
                               std::numeric_limits<float>::infinity()},
                              {-5, -0.5f, -7, std::numeric_limits<float>::infinity()}},
                    SmallCase{"ShapeTwoByThreeOverFourPlanes",
                              4,
                              2,
                              3,
                              {0, 1, 2, 3, 4, 5, 9, 0, 0, 0, 0, 9, 0, 8, 0, 0, 0, 0, 1, 1, 7, 1, 1, 1},
                              {9, 8, 7, 3, 4, 9}}),
    [](const testing::TestParamInfo<SmallCase>& info) { return info.param.name; });

TEST(MaxProjTest, EqualValuesKeepTheFirstPlanesValue)
{
    // +0 and -0 compare equal: the sign shows which plane's value was kept.
    std::vector<float> volume{0.0f, -0.0f};
    Volume in({2, 1, 1}, volume.data());
    float result = 1;
    Plane out({1, 1}, &result);
    computeMaxProj<0>(in, out);
    // A comparison with >= would let the second plane's -0 replace the +0 and set the sign bit.
    EXPECT_FALSE(std::signbit(result));
}

TEST(MaxProjTest, AVolumeWithoutPlanesGivesNaNAndIsNotRead)
{
    // No planes but 2 x 3 pixels, so there is output to fill and nothing to take it from.
    UnreadableVolume in({0, 2, 3});
    std::vector<float> result(6, 1.0f);
    Plane out({2, 3}, result.data());
    computeMaxProj<0>(in, out);
    EXPECT_EQ(in.dataCalls, 0);
    for (float v : result) {
        EXPECT_TRUE(std::isnan(v));
    }
}

TEST(MaxProjTest, AnEmptyPlaneWritesNothing)
{
    // A zero row count or a zero column count leaves no pixels. The 1 x 1 output fits neither
    // shape, so this also shows that an empty plane returns before the shapes are compared.
    for (auto shape : {UnreadableVolume::Shape{3, 0, 4}, UnreadableVolume::Shape{3, 4, 0}}) {
        SCOPED_TRACE(shape[1]);
        UnreadableVolume in(shape);
        float sentinel = 42;
        Plane out({1, 1}, &sentinel);
        computeMaxProj<0>(in, out);
        EXPECT_EQ(sentinel, 42);
        EXPECT_EQ(in.dataCalls, 0);
    }
}

TEST(MaxProjTest, AnOutputOfAnotherShapeIsRefusedBeforeAnythingIsWritten)
{
    // Input (4, 3, 5): the column count is checked before the row count.
    std::vector<float> volume(4 * 3 * 5, 1.0f);
    Volume in({4, 3, 5}, volume.data());
    struct Case
    {
        std::size_t rows, cols;
        const char* message;
    };
    // The output 5 x 3 is wrong in both dimensions, and its message names the columns, 5 against
    // 3, which shows the order of the checks.
    for (const Case& c : {Case{3, 4, "5 != 4"}, Case{2, 5, "3 != 2"}, Case{5, 3, "5 != 3"}}) {
        SCOPED_TRACE(c.message);
        std::vector<float> result(c.rows * c.cols, -1.0f);
        Plane out({c.rows, c.cols}, result.data());
        // A fresh capture for each case, so that an earlier case's log lines cannot satisfy this
        // one.
        test::LogCapture log;
        try {
            computeMaxProj<0>(in, out);
            ADD_FAILURE() << "expected zv::RuntimeError";
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(log.contains("[Math ", spdlog::level::err));
        EXPECT_TRUE(log.contains(std::string("MaxProj:"), spdlog::level::err));
        EXPECT_TRUE(log.contains(c.message, spdlog::level::err));
        // The prefilled -1 must survive in every element.
        EXPECT_EQ(result, std::vector<float>(c.rows * c.cols, -1.0f));
    }
}

TEST(MaxProjTest, ARandomVolumeEqualsANaiveProjection)
{
    // A plane of 262144 pixels makes 64 blocks of 4096, so the split into blocks is exercised.
    constexpr std::size_t D = 96, R = 512, C = 512, n = R * C;
    std::vector<float> volume(D * n);
    // The fixed seed repeats the same volume on each run.
    std::mt19937 rng(7);
    std::normal_distribution<float> dist(1.33f, 0.05f);
    for (float& v : volume) {
        v = dist(rng);
    }
    // A few NaN, so that the parallel blocks meet them too.
    std::uniform_int_distribution<std::size_t> anywhere(0, volume.size() - 1);
    // Positions may repeat, so there are at most 1000 NaN.
    for (int i = 0; i < 1000; ++i) {
        volume[anywhere(rng)] = std::numeric_limits<float>::quiet_NaN();
    }

    std::vector<float> reference(n);
    for (std::size_t i = 0; i < n; ++i) {
        float m = volume[i];
        for (std::size_t k = 1; k < D; ++k) {
            // Starting at plane 0 and replacing on strictly greater gives the same NaN and tie
            // rules as the tested function.
            if (volume[k * n + i] > m) {
                m = volume[k * n + i];
            }
        }
        reference[i] = m;
    }

    std::vector<float> result(n);
    Volume in({D, R, C}, volume.data());
    Plane out({R, C}, result.data());
    computeMaxProj<0>(in, out);

    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Counting gives one assertion in place of one per pixel.
        mismatches += sameFloat(result[i], reference[i]) ? 0 : 1;
    }
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
} // namespace zv::math
