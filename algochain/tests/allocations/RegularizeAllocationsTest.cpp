// The regularisation's iterations allocate nothing: every allocation of the process (malloc,
// calloc, realloc and the aligned ones) is counted by this program's own forwarders to the C
// library's, and a chain of many iterations allocates no more per call than one of none. A
// program of its own, since the forwarders stand in for the C library's in the whole process.

#include <algochain/procchain/ProcChainCudaRegularize.h>
#include <algochain/testing/GpuFixture.h>

#include <cuda/FftPlanning.h>
#include <testsupport/AllocationCount.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <tuple>

namespace zv::test {
namespace {

using algochain::ProcChainCudaRegularize;
using Volumes = std::tuple<framedata::RIVol, framedata::ImagRIVol>;

// The run's volumes.
constexpr int Z = 96;
constexpr int Y = 64;
constexpr int X = 64;
constexpr std::size_t N = std::size_t(Z) * Y * X;
constexpr double MEDIUM = 1.337;
constexpr int ITERATIONS = 20;

annotations::RIVol record()
{
    const annotations::RIVol::VoxelSize voxel(Distance(7.3e-7), Distance(4e-7), Distance(4e-7));
    return annotations::RIVol(voxel, Z, "medium", MEDIUM, 1.33, 1.37, false, false, 30, 12.0,
                              annotations::Annotations());
}

/// A ball of 1.36 off the middle with a faint ripple, and a small imaginary part.
Volumes volumes()
{
    std::unique_ptr<float[]> real(new float[N]);
    std::unique_ptr<float[]> imaginary(new float[N]);
    for (std::size_t i = 0; i < N; ++i) {
        const int x = static_cast<int>(i % X) - 40;
        const int y = static_cast<int>((i / X) % Y) - 25;
        const int z = static_cast<int>(i / (std::size_t(X) * Y)) - 50;
        const bool in = x * x + y * y + z * z / 4 < 64;
        real[i] = static_cast<float>(in ? 1.36 : MEDIUM) + 1e-4f * std::sin(0.37f * static_cast<float>(i));
        imaginary[i] = in ? 0.002f : 0.0f;
    }
    return {framedata::RIVol({Z, Y, X}, std::move(real), record()),
            framedata::ImagRIVol({Z, Y, X}, std::move(imaginary), record())};
}

/// The run's regularisation; unconverged -1: exactly iterations, never converged.
ProcChainCudaRegularize<float2> chain(int iterations)
{
    return ProcChainCudaRegularize<float2>({Z, Y, X}, 170.0 / 4.0, 5.2e-7, MEDIUM, 1e-6f, -1, iterations, 351.0, -34,
                                           16, 0.125, 0.125, false);
}

using RegularizeAllocationsTest = GpuFixture;

TEST_F(RegularizeAllocationsTest, IterationsAllocateNothing)
{
    if (!zv::test::countsAllocations())
        GTEST_SKIP() << "The sanitizer's allocator is not counted";
    const auto [real, imaginary] = volumes();
    const float2 index{static_cast<float>(MEDIUM), 0.0f};
    auto none = chain(0);
    auto many = chain(ITERATIONS);
    // The volumes handed back, as the volume generator does: the calls make no new ones.
    Volumes out = none(index, real, imaginary);
    none.recycle(out);
    out = many(index, real, imaginary);
    // The plans are final (the planner thread allocates while it measures).
    ASSERT_TRUE(gpu::waitForFftPlanner(std::chrono::minutes(10)));
    many.recycle(out);
    out = many(index, real, imaginary);

    const auto allocationsOf = [&](ProcChainCudaRegularize<float2>& c) {
        c.recycle(out);
        const long long before = zv::test::allocationCount();
        out = c(index, real, imaginary);
        return zv::test::allocationCount() - before;
    };
    const long long zero = allocationsOf(none);
    const long long some = allocationsOf(many);
    EXPECT_EQ(some, zero) << "per iteration: " << double(some - zero) / ITERATIONS;
    // The counter sees the calls' allocations at all: a volume left held elsewhere is made anew.
    const Volumes held = out;
    const long long fresh = allocationsOf(many);
    EXPECT_GT(fresh, some);
}

} // namespace
} // namespace zv::test
