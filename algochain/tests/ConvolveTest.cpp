#include "Peers.h"
#include "SideBuffers.h"

#include <algochain/ProcessingFatalError.h>
#include <algochain/proc/fourier_transform/ProcConvolve.h>
#include <algochain/testing/GpuFixture.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <complex>
#include <cstdio>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using zv::algochain::ProcConvolve;

std::vector<float> randomValues(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> values(n);
    for (float& v : values)
        v = dist(gen);
    return values;
}

template <std::size_t N>
std::size_t product(const std::array<int, N>& dims)
{
    std::size_t n = 1;
    for (int d : dims)
        n *= static_cast<std::size_t>(d);
    return n;
}

/// Each test runs once with host and once with device memory.
class ConvolveTest : public GpuFixture, public ::testing::WithParamInterface<bool>
{
protected:
    SideBuffers side{GetParam()};
    zv::memory_tag tag() const { return GetParam() ? zv::memory_tag::device : zv::memory_tag::host; }

    template <int N>
    std::vector<float> convolve(const ProcConvolve<N>& step, const std::vector<float>& image,
                                const std::vector<float>& kernel, const std::array<int, N>& dims,
                                const std::array<int, N>& kernelDims)
    {
        float* data = side.put(image);
        float* weights = side.put(kernel);
        step.apply(data, data, weights, dims, kernelDims, tag());
        return side.get(data, image.size());
    }

    /// The step against scipy.ndimage.convolve(mode='wrap') on random data.
    template <int N>
    void expectPeerAgrees(const std::array<int, N>& dims, const std::array<int, N>& kernelDims)
    {
        SCOPED_TRACE("image " + dimsText(dims) + ", kernel " + dimsText(kernelDims));
        const auto image = randomValues(product(dims), 11);
        const auto kernel = randomValues(product(kernelDims), 12);
        const ProcConvolve<N> step;
        const auto result = convolve<N>(step, image, kernel, dims, kernelDims);

        TemporaryDir dir;
        writeFloats(dir / "image", image);
        writeFloats(dir / "kernel", kernel);
        runPeer({"convolve", (dir / "image").string(), (dir / "kernel").string(), (dir / "out").string(),
                 dimsText(dims), dimsText(kernelDims)});
        const auto expected = readFloats(dir / "out", image.size());
        for (std::size_t i = 0; i < image.size(); ++i)
            ASSERT_NEAR(result[i], expected[i], 2e-5f * static_cast<float>(kernel.size())) << i;
    }
};

INSTANTIATE_TEST_SUITE_P(BothTags, ConvolveTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "device" : "host"; });

TEST_P(ConvolveTest, DeltaKernelIsTheIdentityOnOddAndEvenExtents)
{
    const ProcConvolve<2> step;
    for (const auto& [dims, kernelDims] :
         {std::pair{std::array{6, 8}, std::array{1, 1}}, std::pair{std::array{7, 5}, std::array{1, 1}},
          std::pair{std::array{7, 6}, std::array{3, 5}}}) {
        SCOPED_TRACE(dimsText(dims) + " / " + dimsText(kernelDims));
        const auto image = randomValues(product(dims), 3);
        // The middle element, floor(k / 2) on each axis, is the centre: the image stays in place.
        std::vector<float> kernel(product(kernelDims), 0.0f);
        kernel[(kernelDims[0] / 2) * kernelDims[1] + kernelDims[1] / 2] = 1.0f;
        const auto result = convolve<2>(step, image, kernel, dims, kernelDims);
        for (std::size_t i = 0; i < image.size(); ++i)
            EXPECT_NEAR(result[i], image[i], 1e-5f) << i;
    }
}

TEST_P(ConvolveTest, AgreesWithTheIndependentConvolution)
{
    expectPeerAgrees<1>({16}, {5});
    expectPeerAgrees<1>({15}, {4});
    expectPeerAgrees<2>({8, 10}, {3, 5});
    expectPeerAgrees<2>({9, 7}, {3, 3});
    expectPeerAgrees<2>({9, 8}, {4, 2});
    expectPeerAgrees<2>({6, 6}, {6, 6});
    expectPeerAgrees<3>({5, 6, 7}, {3, 2, 5});
    expectPeerAgrees<3>({4, 8, 9}, {1, 4, 3});
}

/// The circular convolution written out: kernel element c weighs the image sample c - floor(k / 2)
/// steps behind on every axis.
std::vector<float> directConvolution(const std::vector<float>& image, const std::array<int, 3>& dims,
                                     const std::vector<float>& kernel, const std::array<int, 3>& kernelDims)
{
    std::vector<float> out(image.size(), 0.0f);
    for (int z = 0; z < dims[0]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[2]; ++x) {
                double sum = 0.0;
                for (int a = 0; a < kernelDims[0]; ++a)
                    for (int b = 0; b < kernelDims[1]; ++b)
                        for (int c = 0; c < kernelDims[2]; ++c) {
                            const int sz = ((z - (a - kernelDims[0] / 2)) % dims[0] + dims[0]) % dims[0];
                            const int sy = ((y - (b - kernelDims[1] / 2)) % dims[1] + dims[1]) % dims[1];
                            const int sx = ((x - (c - kernelDims[2] / 2)) % dims[2] + dims[2]) % dims[2];
                            sum += static_cast<double>(kernel[(a * kernelDims[1] + b) * kernelDims[2] + c])
                                   * image[(static_cast<std::size_t>(sz) * dims[1] + sy) * dims[2] + sx];
                        }
                out[(static_cast<std::size_t>(z) * dims[1] + y) * dims[2] + x] = static_cast<float>(sum);
            }
    return out;
}

TEST_P(ConvolveTest, OneStepFollowsEveryChangeOfKernelAndImage)
{
    // One step through a run of calls, each against the convolution written out: the kernel
    // buffer refilled in place, the same values under other extents, the same kernel in another
    // buffer over a new image, an image of another size, the first values back in the buffer.
    // Images and kernels are random, so neither is symmetric, and an impulse off the centre
    // shows a shift or a mirror.
    const ProcConvolve<3> step;
    std::array<int, 3> dims{6, 10, 12};
    auto image = randomValues(product(dims), 21);
    image[(2 * 10 + 7) * 12 + 3] += 5.0f;
    const std::array<int, 3> kernelDims{3, 5, 2};
    const std::array<int, 3> turned{2, 5, 3};
    const auto first = randomValues(30, 22);
    const auto second = randomValues(30, 23);
    float* weights = side.put(first);
    const auto expectConvolution = [&](const char* what, const std::vector<float>& kernel,
                                       const std::array<int, 3>& extents) {
        SCOPED_TRACE(std::string(what) + ", image " + dimsText(dims) + ", kernel " + dimsText(extents));
        float* data = side.put(image);
        step.apply(data, data, weights, dims, extents, tag());
        const auto result = side.get(data, image.size());
        const auto expected = directConvolution(image, dims, kernel, extents);
        for (std::size_t i = 0; i < image.size(); ++i)
            ASSERT_NEAR(result[i], expected[i], 2e-5f * static_cast<float>(kernel.size())) << i;
    };
    const auto refill = [&](float* target, const std::vector<float>& values) {
        if (side.onDevice())
            ASSERT_EQ(cudaMemcpy(target, values.data(), values.size() * sizeof(float), cudaMemcpyHostToDevice),
                      cudaSuccess);
        else
            std::copy(values.begin(), values.end(), target);
    };
    expectConvolution("first kernel", first, kernelDims);
    expectConvolution("the same kernel again", first, kernelDims);
    refill(weights, second);
    expectConvolution("the buffer refilled", second, kernelDims);
    expectConvolution("the same values turned", second, turned);
    weights = side.put(second);
    image = randomValues(product(dims), 24);
    expectConvolution("another buffer and image", second, kernelDims);
    dims = {7, 9, 16};
    image = randomValues(product(dims), 25);
    image[(5 * 9 + 1) * 16 + 12] -= 5.0f;
    expectConvolution("another image size", second, kernelDims);
    refill(weights, first);
    expectConvolution("back to the first kernel", first, kernelDims);
}

TEST_P(ConvolveTest, ResultLandsInASeparateOrUnalignedOutputAndLeavesTheImage)
{
    // Odd and even last extents, into an array of its own and one a float past an aligned start.
    for (const auto& dims : {std::array{5, 6, 8}, std::array{4, 6, 7}}) {
        SCOPED_TRACE(dimsText(dims));
        const ProcConvolve<3> step;
        auto image = randomValues(product(dims), 31);
        image[7] += 4.0f;
        const std::array<int, 3> kernelDims{3, 2, 3};
        const auto kernel = randomValues(product(kernelDims), 32);
        const auto expected = directConvolution(image, dims, kernel, kernelDims);
        float* data = side.put(image);
        float* weights = side.put(kernel);
        for (const std::size_t offset : {std::size_t(0), std::size_t(1)}) {
            SCOPED_TRACE(offset);
            float* target = side.put(std::vector<float>(image.size() + 1, -7.0f)) + offset;
            step.apply(target, data, weights, dims, kernelDims, tag());
            const auto result = side.get(target, image.size());
            for (std::size_t i = 0; i < image.size(); ++i)
                ASSERT_NEAR(result[i], expected[i], 2e-5f * static_cast<float>(kernel.size())) << i;
            EXPECT_EQ(side.get(data, image.size()), image);
            EXPECT_EQ(side.get(target - offset, 1)[0], offset == 1 ? -7.0f : result[0]);
        }
    }
}

TEST_P(ConvolveTest, KernelExtentsOutsideTheImageAreRefused)
{
    const ProcConvolve<2> step;
    float* data = side.put(std::vector<float>(12, 1.0f));
    float* kernel = side.put(std::vector<float>(20, 1.0f));
    for (const auto& kernelDims : {std::array{5, 4}, std::array{0, 2}, std::array{2, -1}}) {
        SCOPED_TRACE(dimsText(kernelDims));
        LogCapture log;
        EXPECT_THROW(step.apply(data, data, kernel, {3, 4}, kernelDims, tag()), zv::LogicError);
        EXPECT_EQ(log.matching("Convolution: kernel extents").size(), 1u);
    }
    EXPECT_EQ(side.get(data, 12), std::vector<float>(12, 1.0f));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

using ConvolveHostTest = GpuFixture;

TEST_F(ConvolveHostTest, ConfigurationThatCannotBeMadeIsReported)
{
    if (SANITIZED)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
    // A limit on the address space bounds only new mappings: what the C library holds free in its
    // heap is mapped already and handed out under any limit. A child forked here would inherit the
    // heap the earlier cases left (100 fields of a back-propagation leave 300 MB free below a block
    // still in use, which the library cannot give back), so the case runs in a fresh process, whose
    // heap holds next to nothing free.
    if (!inFreshProcess())
        return;
    // In a child whose address space leaves 32 MB: a configuration of a 2^22-sample transform
    // (its twiddles and its scratch, 64 MB) cannot be made, and the step must say so instead of
    // transforming with it.
    const ChildOutcome outcome = runInChildProcess([] {
        constexpr int n = 1 << 22;
        constexpr std::size_t headroom = std::size_t(32) << 20;
        constexpr std::size_t needed = 2 * sizeof(std::complex<float>) * n;
        std::vector<float> image(n, 1.0f);
        std::vector<float> kernel{1.0f};
        const ProcConvolve<1> step;
        // A configuration could come from the free heap, or from its top grown by the headroom.
        const std::size_t heldFree = mallinfo2().fordblks;
        if (heldFree + headroom >= needed) {
            std::printf("the heap holds %zu bytes free: with the headroom a configuration could be made\n", heldFree);
            return 4;
        }
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
        const rlimit space{limit, limit};
        if (setrlimit(RLIMIT_AS, &space) != 0)
            return 3;
        LogCapture log;
        try {
            step.apply(image.data(), image.data(), kernel.data(), {n}, {1}, zv::memory_tag::host);
        } catch (const std::bad_alloc&) {
            return log.matching("host Fourier transform could not be configured").size() == 1 ? 0 : 2;
        }
        std::printf("the configurations were made under the limit\n");
        return 1;
    });
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

class ConvolvePlanTest : public GpuFixture
{
protected:
    SideBuffers device{true};
    SideBuffers host{false};

    void run(const ProcConvolve<2>& step, SideBuffers& side, const std::array<int, 2>& dims)
    {
        float* data = side.put(randomValues(product(dims), 5));
        float* kernel = side.put(std::vector<float>{1.0f});
        step.apply(data, data, kernel, dims, {1, 1}, side.onDevice() ? zv::memory_tag::device : zv::memory_tag::host);
    }

    /// Runs with the next 2-D plan creation failing; true when the call made a plan (and failed).
    bool planned(const ProcConvolve<2>& step, SideBuffers& side, const std::array<int, 2>& dims)
    {
        failFftCalls(CUFFT_ALLOC_FAILED, "cufftPlan2d");
        try {
            run(step, side, dims);
            return false;
        } catch (const algochain::ProcessingFatalError& e) {
            EXPECT_NE(std::string(e.what()).find("ProcConvolve.cpp@"), std::string::npos) << e.what();
            return true;
        }
    }
};

TEST_F(ConvolvePlanTest, DevicePlanIsMadeOncePerShapeAndRetriedAfterAFailure)
{
    const ProcConvolve<2> step;
    EXPECT_TRUE(planned(step, device, {8, 8}));
    // The failed creation left no plan: the next call makes one afresh.
    run(step, device, {8, 8});
    EXPECT_FALSE(planned(step, device, {8, 8}));
    EXPECT_TRUE(planned(step, device, {6, 10})) << "a new shape rebuilds the plan";
    run(step, device, {6, 10});
    EXPECT_FALSE(planned(step, device, {6, 10}));
    EXPECT_TRUE(planned(step, device, {7, 7}));
}

TEST_F(ConvolvePlanTest, HostAndDeviceKeepTheirOwnPlans)
{
    const ProcConvolve<2> step;
    run(step, device, {8, 8});
    run(step, host, {6, 10});
    EXPECT_FALSE(planned(step, device, {8, 8})) << "the host call left the device plan alone";
    EXPECT_TRUE(planned(step, device, {6, 10}));
}

TEST_F(ConvolvePlanTest, AFailedTransformKeepsTheGpuReportAsTheCause)
{
    const ProcConvolve<2> step;
    failFftCalls(CUFFT_EXEC_FAILED, "cufftExecC2C");
    LogCapture log;
    try {
        run(step, device, {8, 8});
        ADD_FAILURE() << "no exception";
    } catch (const algochain::ProcessingFatalError& e) {
        EXPECT_NE(e.cause().find("cufft error"), std::string::npos) << e.cause();
        EXPECT_NE(e.cause().find("ProcConvolve.cpp@"), std::string::npos) << e.cause();
        EXPECT_EQ(std::string(e.what()), e.cause());
    }
}

TEST_F(ConvolvePlanTest, FailedTransformIsReported)
{
    const ProcConvolve<2> step;
    failFftCalls(CUFFT_EXEC_FAILED, "cufftExecC2C");
    LogCapture log;
    EXPECT_THROW(run(step, device, {8, 8}), algochain::ProcessingFatalError);
    run(step, device, {8, 8});
}

} // namespace
} // namespace zv::test
