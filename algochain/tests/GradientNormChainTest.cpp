/*
 * Checks the chain that turns a refractive index volume into pairs of value and gradient norm and
 * writes the norm's minimum, maximum and two percentile bounds into the output record. Each test
 * builds a volume with a known gradient, runs the chain once and recomputes the statistics from
 * the returned pairs. The rank functions are tested alone first, because later tests rely on their
 * indices 4 and 995 for 1000 voxels. Constant, NaN, empty and zero-spacing inputs cover the edges.
 */
#include "PostProcessingFrames.h"

#include <algochain/procchain/ProcChainGradientNorm3D.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zv::test {
namespace {

using namespace zv::framedata;
using namespace zv::test::frames;
using zv::algochain::ProcChainGradientNorm3D;

TEST(GradientNormChainTest, RankIndicesFollowTheTruncatedPercentiles)
{
    struct Case
    {
        std::size_t n;
        std::size_t low;
        std::size_t high;
    };
    // The numbers follow low = trunc(0.005 n) - 1, but at least 0, and high = trunc(0.995 n). For
    // n = 400 that is 2 - 1 = 1 and 398. For 200, 150 and 1 the low rank is held at 0, and for 1
    // both ranks are the single element.
    for (const Case& c : {Case{1000, 4, 995}, Case{200, 0, 199}, Case{150, 0, 149}, Case{1, 0, 0}, Case{400, 1, 398},
                          Case{100000, 499, 99500}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(ProcChainGradientNorm3D::lowRankIndex(c.n), c.low);
        EXPECT_EQ(ProcChainGradientNorm3D::highRankIndex(c.n), c.high);
    }
}

TEST(GradientNormChainTest, PairsKeepTheIndexAndTheRecordGainsTheNormStatistics)
{
    // 10 x 10 x 10 voxels of distinct values along a quadratic profile: many distinct norms.
    const std::array<int, 3> dims{10, 10, 10};
    const auto values = volumeValues<float>(
        dims, [](int z, int y, int x) { return 1.33f + 0.0001f * static_cast<float>(x * x + 3 * y + z * z * z); });
    const RIVol input = riVol(dims, values);
    const ProcChainGradientNorm3D chain;
    EXPECT_FALSE(chain.isCuda());
    const RIGradVol output = chain(input);
    ASSERT_EQ(output.dims(), dims);
    EXPECT_EQ(output.type(), FrameDataType::RIGradientVolume);

    const auto pairs = valuesOf(output);
    std::vector<float> norms;
    // x must be the input value bit for bit, in the input's order, so callers can index the output
    // like the input volume. y is gathered to recompute the statistics independently.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].x, values[i]) << i;
        norms.push_back(pairs[i].y);
    }
    std::sort(norms.begin(), norms.end());
    const auto& record = output.annotations();
    EXPECT_EQ(record.minRIGradientValue().value(), norms.front());
    EXPECT_EQ(record.maxRIGradientValue().value(), norms.back());
    // The bounds are elements of the sorted norms without interpolation, so exact equality holds.
    // Indices 4 and 995 are the ranks for n = 1000 from the first test.
    EXPECT_EQ(record.bottomGradientBound().value(), norms[4]);
    EXPECT_EQ(record.topGradientBound().value(), norms[995]);
    EXPECT_GT(norms.back(), norms.front());

    // Everything of the RI record stays.
    EXPECT_EQ(record.voxelSize().depth().value().count(), 2e-7);
    EXPECT_EQ(record.minRIValue().value(), 1.33);
    // The volume itself reaches 1.33 + 0.0001 · (81 + 27 + 729) = 1.4137, so an annotated maximum
    // of 1.40 shows that the index range is carried over and not measured again.
    EXPECT_EQ(record.maxRIValue().value(), 1.40);
    EXPECT_EQ(record.mountingMediumName().value(), "water");
}

TEST(GradientNormChainTest, GradientIsInIndexUnitsPerMicrometre)
{
    // A ramp of 0.01 per voxel along x, voxels 0.1 um wide: 0.1 per micrometre everywhere.
    const std::array<int, 3> dims{3, 3, 4};
    // 0.01 / 0.1 um = 0.1. One-sided and central differences agree on a straight ramp, so the
    // faces need no exception, and y and z add nothing because the values do not change along
    // them. The tolerance covers float rounding of differences between values near 1.33.
    const auto values = volumeValues<float>(dims, [](int, int, int x) { return 1.33f + 0.01f * x; });
    const auto output = ProcChainGradientNorm3D()(riVol(dims, values));
    for (const float2& pair : valuesOf(output))
        EXPECT_NEAR(pair.y, 0.1f, 1e-4f);
}

TEST(GradientNormChainTest, ConstantVolumeHasZeroStatistics)
{
    // Equal floats differ by exactly 0, so the statistics can be compared without a tolerance.
    const auto output = ProcChainGradientNorm3D()(riVol({4, 4, 4}, std::vector<float>(64, 1.35f)));
    const auto& record = output.annotations();
    EXPECT_EQ(record.minRIGradientValue().value(), 0.0);
    EXPECT_EQ(record.maxRIGradientValue().value(), 0.0);
    EXPECT_EQ(record.bottomGradientBound().value(), 0.0);
    EXPECT_EQ(record.topGradientBound().value(), 0.0);
}

TEST(GradientNormChainTest, NanVolumeGivesZeroStatisticsWithoutFailing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto output = ProcChainGradientNorm3D()(riVol({3, 4, 5}, std::vector<float>(60, nan)));
    const auto& record = output.annotations();
    // With no finite norm to choose from, the record gets 0 and not NaN. The voxels keep their
    // NaN, so zeros in the record do not prove that the volume is flat.
    EXPECT_EQ(record.minRIGradientValue().value(), 0.0);
    EXPECT_EQ(record.maxRIGradientValue().value(), 0.0);
    EXPECT_EQ(record.bottomGradientBound().value(), 0.0);
    EXPECT_EQ(record.topGradientBound().value(), 0.0);
    EXPECT_TRUE(std::isnan(valuesOf(output)[0].y));
}

TEST(GradientNormChainTest, NanVoxelsSortLastAndStayOutOfTheExtremes)
{
    // One NaN voxel in a 1000-voxel ramp: the norms next to it are NaN, the others finite.
    const std::array<int, 3> dims{10, 10, 10};
    auto values = volumeValues<float>(dims, [](int z, int, int) { return 1.33f + 0.001f * static_cast<float>(z); });
    // Index 555 is z = 5, y = 5, x = 5, away from all faces, so the NaN has neighbours on both
    // sides along every axis.
    values[555] = std::numeric_limits<float>::quiet_NaN();
    const auto output = ProcChainGradientNorm3D()(riVol(dims, values));
    std::vector<float> finite;
    for (const float2& pair : valuesOf(output))
        if (std::isfinite(pair.y))
            finite.push_back(pair.y);
    // Makes sure that the NaN voxel really spoiled some norms; otherwise the checks below would
    // say nothing about NaN handling.
    ASSERT_LT(finite.size(), 1000u);
    std::sort(finite.begin(), finite.end());
    const auto& record = output.annotations();
    EXPECT_EQ(record.minRIGradientValue().value(), finite.front());
    EXPECT_EQ(record.maxRIGradientValue().value(), finite.back());
    EXPECT_EQ(record.bottomGradientBound().value(), finite[4]);
    // With NaN sorted last, rank 995 of 1000 would itself be a NaN as soon as five norms are. The
    // test therefore asks for a finite bound and leaves its exact value open.
    EXPECT_TRUE(std::isfinite(record.topGradientBound().value()));
}

TEST(GradientNormChainTest, EmptyVolumeAndZeroVoxelSizeAreRefused)
{
    const ProcChainGradientNorm3D chain;
    // The data pointer is null, so the chain has to refuse by the dimensions before it reads a
    // voxel.
    expectLoggedThrow<LogicError>(
        [&] {
            chain(RIVol({0, 4, 4}, nullptr, riRecord()));
        },
        "Gradient norm: an empty volume (0 x 4 x 4) has no gradient");
    // The text is the same one the gradient step uses for a zero resolution, so a voxel size of 0
    // in the record is stopped before any division by it.
    expectLoggedThrow<LogicError>(
        [&] {
            chain(riVol({2, 2, 2}, std::vector<float>(8, 1.3f), riRecord(0.0)));
        },
        "Resolution equals to 0.");
}

} // namespace
} // namespace zv::test
