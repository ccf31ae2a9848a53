#include "GpuTestSupport.h"

#include <cuda/Launch.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace zv::test {
namespace {

using LaunchTest = GpuTest;

ZV_GPU_FN void writeGlobalIndex(const gpu::KernelIndex& k, int* out, unsigned int width, unsigned int height)
{
    const unsigned int x = k.globalX();
    const unsigned int y = k.globalY();
    const unsigned int z = k.globalZ();
    out[(z * height + y) * width + x] = static_cast<int>((z * height + y) * width + x);
}

TEST_F(LaunchTest, KernelWritingItsGlobalIndexFillsExactlyTheCoveredRange)
{
    struct Case
    {
        dim3 grid;
        dim3 block;
        unsigned int width, height, depth; // buffer extents
    };
    // The grid of the third case is rounded down: 12 / 8 = 1 block per axis.
    const Case cases[] = {
        {dim3(4), dim3(256), 1024, 1, 1},
        {dim3(3, 2, 2), dim3(8, 8, 4), 24, 16, 8},
        {dim3(1, 1, 1), dim3(8, 8, 1), 12, 12, 1},
        {dim3(5, 1, 3), dim3(7, 3, 1), 35, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.grid.x << "x" << c.grid.y << "x" << c.grid.z);
        const unsigned int n = c.width * c.height * c.depth;
        std::vector<int> out(n, -1);
        ASSERT_EQ(gpu::launch(c.grid, c.block, writeGlobalIndex, out.data(), c.width, c.height), cudaSuccess);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        const unsigned int coveredX = c.grid.x * c.block.x;
        const unsigned int coveredY = c.grid.y * c.block.y;
        const unsigned int coveredZ = c.grid.z * c.block.z;
        for (unsigned int z = 0; z < c.depth; ++z)
            for (unsigned int y = 0; y < c.height; ++y)
                for (unsigned int x = 0; x < c.width; ++x) {
                    const unsigned int i = (z * c.height + y) * c.width + x;
                    const bool covered = x < coveredX && y < coveredY && z < coveredZ;
                    ASSERT_EQ(out[i], covered ? static_cast<int>(i) : -1) << x << "," << y << "," << z;
                }
    }
}

TEST_F(LaunchTest, EveryThreadRunsOnceWithTheLaunchGeometry)
{
    const dim3 grid(3, 4, 5);
    const dim3 block(2, 3, 4);
    std::vector<std::atomic<int>> hits(3 * 4 * 5 * 2 * 3 * 4);
    std::atomic<bool> wrongGeometry{false};
    auto kernel = [&](const gpu::KernelIndex& k) {
        if (k.gridDim.x != 3 || k.gridDim.y != 4 || k.gridDim.z != 5 || k.blockDim.x != 2 || k.blockDim.y != 3
            || k.blockDim.z != 4)
            wrongGeometry = true;
        const unsigned int x = k.globalX(), y = k.globalY(), z = k.globalZ();
        hits[(z * 12 + y) * 6 + x].fetch_add(1);
    };
    ASSERT_EQ(gpu::launch(grid, block, kernel), cudaSuccess);
    EXPECT_FALSE(wrongGeometry);
    for (auto& h : hits)
        ASSERT_EQ(h.load(), 1);
}

TEST_F(LaunchTest, InvalidConfigurationsRunNothingAndSetTheLastError)
{
    struct Case
    {
        dim3 grid;
        dim3 block;
    };
    const Case cases[] = {
        {dim3(0), dim3(256)},      {dim3(4, 0), dim3(8)},     {dim3(1, 1, 0), dim3(8)},
        {dim3(4), dim3(0)},        {dim3(4), dim3(1025)},     {dim3(4), dim3(32, 33)},
        {dim3(1), dim3(1, 1, 65)}, {dim3(1, 65536), dim3(1)}, {dim3(1, 1, 65536), dim3(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.grid.x << "x" << c.grid.y << "x" << c.grid.z << " / " << c.block.x << "x"
                                        << c.block.y << "x" << c.block.z);
        std::atomic<int> runs{0};
        EXPECT_EQ(gpu::launch(c.grid, c.block, [&](const gpu::KernelIndex&) { ++runs; }),
                  cudaErrorInvalidConfiguration);
        EXPECT_EQ(runs.load(), 0);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    }
    // The largest legal block.
    std::atomic<int> runs{0};
    EXPECT_EQ(gpu::launch(dim3(1), dim3(32, 32), [&](const gpu::KernelIndex&) { ++runs; }), cudaSuccess);
    EXPECT_EQ(runs.load(), 1024);
}

TEST_F(LaunchTest, PassesOfEverySizeKeepTheSameWorkers)
{
    // The kernel threads of the workers that ran a launch, by the system's thread ids: a thread
    // ended and started again gets a new id.
    std::mutex mutex;
    std::set<long> workers;
    const auto largeLaunch = [&] {
        workers.clear();
        // 1024 blocks of 1024: a million kernel threads, a share for every core.
        EXPECT_EQ(gpu::launch(dim3(1024), dim3(1024),
                              [&](const gpu::KernelIndex& k) {
                                  if (k.threadIdx.x != 0)
                                      return;
                                  std::lock_guard lock(mutex);
                                  workers.insert(syscall(SYS_gettid));
                              }),
                  cudaSuccess);
        return workers;
    };
    // Passes that, by their amount of work alone, would keep a few workers busy.
    std::vector<std::uint8_t> from(std::size_t(3) << 20, 7);
    std::vector<std::uint8_t> to(from.size());
    struct Row
    {
        const char* what;
        std::function<void()> pass;
    };
    const Row rows[] = {
        {"a launch of four workers' share",
         [] { EXPECT_EQ(gpu::launch(dim3(64), dim3(1024), [](const gpu::KernelIndex&) {}), cudaSuccess); }},
        {"a copy of three workers' share",
         [&] { EXPECT_EQ(cudaMemcpy(to.data(), from.data(), from.size(), cudaMemcpyHostToHost), cudaSuccess); }},
        {"a launch of one block",
         [] { EXPECT_EQ(gpu::launch(dim3(1), dim3(64), [](const gpu::KernelIndex&) {}), cudaSuccess); }},
    };
    const std::set<long> first = largeLaunch();
    ASSERT_FALSE(first.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.pass();
        EXPECT_EQ(largeLaunch(), first) << "the workers of the large launch were started again";
    }
    EXPECT_EQ(to, from);
}

TEST_F(LaunchTest, LaunchFailuresReachTheLastError)
{
    // An injected fault, a dead stream, no device, a throwing body.
    gpu::injectRuntimeFault(cudaErrorLaunchOutOfResources, 1, "launch");
    int runs = 0;
    EXPECT_EQ(gpu::launch(dim3(1), dim3(1), [&](const gpu::KernelIndex&) { ++runs; }), cudaErrorLaunchOutOfResources);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);

    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(gpu::launchOn(stream, dim3(1), dim3(1), [&](const gpu::KernelIndex&) { ++runs; }),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(runs, 0);

    EXPECT_EQ(gpu::launch(dim3(2), dim3(2),
                          [](const gpu::KernelIndex& k) {
                              if (k.globalX() == 3)
                                  throw std::runtime_error("boom");
                          }),
              cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);

    usePlatform({});
    EXPECT_EQ(gpu::launch(dim3(1), dim3(1), [&](const gpu::KernelIndex&) { ++runs; }), cudaErrorNoDevice);
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace zv::test
