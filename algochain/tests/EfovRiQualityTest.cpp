/*
 * Checks a chain that reduces a refractive index plane to two numbers: the noise, which is the
 * spread of what a smoothing removes, and the range of what remains. A chain is built for one
 * plane size and one pair of smoothing widths, then called with planes of exactly that size.
 * Synthetic planes come from a function of row and column, so the expected pair can be worked out
 * by hand. Bad sizes are refused by a logged exception, at construction or at the call.
 */
#include <algochain/procchain/ProcChainEfovRiQuality.h>
#include <algochain/testing/GpuFixture.h>

#include <framestore/FrameKinds.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/RIPlane.h>
#include <framestore/annotations/RIVol.h>
#include <properties/Quantity.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using algochain::ProcChainEfovRiQuality;

using EfovRiQualityTest = GpuFixture;

// Supplies the annotation a plane needs to be constructed; no expectation here refers to its
// values.
annotations::RIPlane planeRecord()
{
    const annotations::RIVol volume(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 1,
                                    "water", RIType(1.33), RIType(1.33), RIType(1.4), false, false, 0, 0.0,
                                    annotations::Annotations());
    return annotations::RIPlane(volume, 0);
}

// Samples value(row, column) into a row-major array, whose ownership passes to the returned plane.
// The cast comes before the multiplication so that the index is not computed in int.
framedata::RIPlane plane(int rows, int cols, const std::function<float(int, int)>& value)
{
    auto values = std::make_unique<float[]>(static_cast<std::size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            values[static_cast<std::size_t>(r) * cols + c] = value(r, c);
    return framedata::RIPlane({rows, cols}, std::move(values), planeRecord());
}

// The divisor is the count, not the count less one: for 1 and 3 the mean is 2 and the deviation
// sqrt((1 + 1) / 2) = 1, where the other divisor would give 1.41. A single value therefore gives 0
// instead of 0 / 0.
TEST_F(EfovRiQualityTest, SpreadIsTheRunningDeviation)
{
    const std::vector<float> pair{1.0f, 3.0f};
    EXPECT_EQ(ProcChainEfovRiQuality::spread(pair.data(), 2), 1.0f);
    const std::vector<float> one{5.0f};
    EXPECT_EQ(ProcChainEfovRiQuality::spread(one.data(), 1), 0.0f);
    const std::vector<float> same(7, 2.5f);
    EXPECT_EQ(ProcChainEfovRiQuality::spread(same.data(), same.size()), 0.0f);
}

TEST_F(EfovRiQualityTest, OnePixelPlaneGivesZeroAndZero)
{
    // The width has to be this small: a kernel wider than one pixel would not fit the plane and
    // the constructor would throw.
    const ProcChainEfovRiQuality chain(1, 1, {0.1f, 0.1f});
    EXPECT_TRUE(chain.isCuda());
    const auto [noise, range] = chain(plane(1, 1, [](int, int) { return 1.37f; }));
    EXPECT_EQ(noise, 0.0f);
    EXPECT_EQ(range, 0.0f);
}

TEST_F(EfovRiQualityTest, NoiseIsWhatTheSmoothingRemovesAndRangeIsWhatItKeeps)
{
    // A checkerboard of +-0.01 on a slow ramp: the smoothing (sigma 2, 17 pixels) takes the
    // checkerboard away and keeps the ramp.
    constexpr int ROWS = 64;
    constexpr int COLS = 48;
    // One full sine period over the 64 rows, constant along a row, running between 1.31 and 1.35.
    const auto ramp = [](int r, int) { return 1.33f + 0.02f * std::sin(2.0f * 3.14159265f * r / ROWS); };
    const ProcChainEfovRiQuality chain(ROWS, COLS, {2.0f, 2.0f});
    const auto [noise, range] =
        chain(plane(ROWS, COLS, [&](int r, int c) { return ramp(r, c) + ((r + c) % 2 == 0 ? 0.01f : -0.01f); }));
    // A checkerboard of +-0.01 has a deviation of exactly 0.01. The little of the sine that the
    // smoothing also removes, about 0.0004 at its peak, adds almost nothing in quadrature.
    EXPECT_NEAR(noise, 0.01f, 0.0005f);
    // The ramp's span, 0.04, less what the smoothing takes from a sine of period 64.
    EXPECT_NEAR(range, 0.04f, 0.002f);

    // A second call over the same plane gives the same pair.
    const auto [noise2, range2] =
        chain(plane(ROWS, COLS, [&](int r, int c) { return ramp(r, c) + ((r + c) % 2 == 0 ? 0.01f : -0.01f); }));
    EXPECT_EQ(noise2, noise);
    EXPECT_EQ(range2, range);
}

TEST_F(EfovRiQualityTest, RefusesEmptyShapesKernelsLargerThanThePlaneAndPlanesOfAnotherSize)
{
    expectLoggedThrow<LogicError>(
        [] {
            ProcChainEfovRiQuality chain(0, 5, {1.0f, 1.0f});
        },
        "EFOV quality: empty planes (0 x 5) are not supported");
    expectLoggedThrow<LogicError>(
        [] {
            // Sigma 1 needs 9 pixels on each axis. The 16 rows would do, but the 8 columns do not,
            // so one short axis is enough for a refusal.
            ProcChainEfovRiQuality chain(16, 8, {1.0f, 1.0f});
        },
        "EFOV quality: a smoothing kernel of 9 x 9 does not fit a plane of 16 x 8");
    const ProcChainEfovRiQuality chain(16, 16, {1.0f, 1.0f});
    expectLoggedThrow<LogicError>([&] { chain(plane(16, 15, [](int, int) { return 1.0f; })); },
                                  "EFOV quality: the plane of 16 x 15 does not match the configured 16 x 16");
    // A default-constructed plane has no extent and is caught by the same size comparison as any
    // other mismatch.
    expectLoggedThrow<LogicError>([&] { chain(framedata::RIPlane()); },
                                  "EFOV quality: the plane of 0 x 0 does not match the configured 16 x 16");
    // Still usable.
    const auto [noise, range] = chain(plane(16, 16, [](int, int) { return 1.5f; }));
    // The tolerance allows for kernel weights that add up to 1 only within rounding.
    EXPECT_NEAR(noise, 0.0f, 1e-6f);
    EXPECT_NEAR(range, 0.0f, 1e-6f);
}

} // namespace
} // namespace zv::test
