/*
 * Checks the step that writes, for each voxel, its value and the length of its gradient, with the
 * spacing given per axis. Linear data give one known norm for the whole volume, whatever
 * difference scheme is used; a row of squares then separates the one-sided differences on the
 * faces from the central ones inside. The last test pins the argument checks and their order.
 */
#include <testsupport/Expect.h>

#include <algochain/proc/post_processing/ProcGradientNorm.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace zv::test {
namespace {

/// values[i0, i1, i2] = a0 i0 + a1 i1 + a2 i2, in an array of exactly that many elements.
std::unique_ptr<float[]> plane(const std::array<int, 3>& e, float a0, float a1, float a2)
{
    // Axis 2 runs fastest: for extents 3, 4, 5 the element (1, 2, 3) is at (1 · 4 + 2) · 5 + 3 =
    // 33. The exact size means that a neighbour read beyond the last voxel leaves the allocation.
    auto values = std::make_unique<float[]>(static_cast<std::size_t>(e[0] * e[1] * e[2]));
    for (int i0 = 0; i0 < e[0]; ++i0)
        for (int i1 = 0; i1 < e[1]; ++i1)
            for (int i2 = 0; i2 < e[2]; ++i2)
                values[static_cast<std::size_t>((i0 * e[1] + i1) * e[2] + i2)] = a0 * i0 + a1 * i1 + a2 * i2;
    return values;
}

TEST(GradientNormTest, LinearDataHasTheSameNormEverywhere)
{
    struct Case
    {
        const char* name;
        std::array<int, 3> extents;
        std::array<float, 3> slopes;
        std::vector<double> resolution;
        float norm;
    };
    // The norm is the root of the summed squares of slope / spacing. Half spacing doubles the
    // slope, 3 / 0.5 = 6, and slopes 1, 2, 4 give sqrt(1 + 4 + 16). The negative ramp shows that
    // the sign is lost. Along an axis of extent 1 there is no neighbour, so its slope must not
    // appear in the result nor cause a division.
    const std::vector<Case> cases{
        {"ramp along the fastest axis", {3, 4, 5}, {0, 0, -2.5f}, {1, 1, 1}, 2.5f},
        {"ramp along axis 0 with half spacing", {4, 3, 3}, {3, 0, 0}, {0.5, 1, 1}, 6.0f},
        {"2 x 2 x 2: every derivative one-sided", {2, 2, 2}, {1, 2, 4}, {1, 1, 1}, std::sqrt(21.0f)},
        {"an axis of extent 1 contributes 0", {1, 3, 4}, {5, 0, 3}, {1, 1, 1}, 3.0f},
        {"two axes of extent 1", {1, 1, 4}, {5, 7, 2}, {1, 1, 1}, 2.0f},
        {"a single voxel", {1, 1, 1}, {5, 7, 2}, {1, 1, 1}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = static_cast<std::size_t>(c.extents[0] * c.extents[1] * c.extents[2]);
        const auto in = plane(c.extents, c.slopes[0], c.slopes[1], c.slopes[2]);
        auto out = std::make_unique<float2[]>(n);
        ProcGradientNorm().apply(out.get(), in.get(), c.extents, c.resolution);
        for (std::size_t i = 0; i < n; ++i) {
            // The value is copied and so compared exactly; the norm passes through a square root
            // and is allowed a few units of float rounding.
            EXPECT_EQ(out[i].x, in[i]) << i;
            EXPECT_FLOAT_EQ(out[i].y, c.norm) << i;
        }
    }
}

TEST(GradientNormTest, CentralDifferencesInsideOneSidedOnTheFaces)
{
    // Squares along the fastest axis: 0 1 4 9 -> forward 1, central 2 and 4, backward 5.
    const std::array<int, 3> extents{1, 1, 4};
    // Curved data are needed here, since on a ramp all schemes agree. At index 1 the central
    // difference is (4 - 0) / 2 = 2, where a forward one would give 3.
    const std::vector<float> in{0, 1, 4, 9};
    std::vector<float2> out(4);
    ProcGradientNorm().apply(out.data(), in.data(), extents, {1, 1, 1});
    EXPECT_EQ(out[0].y, 1.0f);
    EXPECT_EQ(out[1].y, 2.0f);
    EXPECT_EQ(out[2].y, 4.0f);
    EXPECT_EQ(out[3].y, 5.0f);
}

TEST(GradientNormTest, BadResolutionsAreRefusedBeforeReading)
{
    const ProcGradientNorm step;
    const std::array<int, 3> extents{4, 4, 4};
    // Null for input and output proves that the resolution is checked before either array is
    // touched.
    expectLoggedOnce<LogicError>([&] { step.apply(nullptr, nullptr, extents, {1, 0, 1}); }, "Resolution equals to 0.");
    expectLoggedOnce<LogicError>(
        [&] {
            step.apply(nullptr, nullptr, extents, {1, 1});
        },
        "Dimension and resolution vectors don't match.");
    // Both faults: the zero check comes first.
    expectLoggedOnce<LogicError>([&] { step.apply(nullptr, nullptr, extents, {0, 1}); }, "Resolution equals to 0.");
}

} // namespace
} // namespace zv::test
