/*
 * Runs the convert, swap and fill tasks on host and device memory and compares the results element
 * by element. The parameterised tests build either variant behind the common base pointer, so both
 * sides must give the same results. Sentinel values past the end or in untouched buffers reveal
 * writes beyond the requested extents. The sides differ for empty extents: host convert and swap
 * return 0 and do nothing, while their device counterparts throw on launch.
 */
#include "SideBuffers.h"

#include <algochain/proc/cuda/CudaException.h>
#include <algochain/proc/kritters/KritConvert.h>
#include <algochain/proc/kritters/KritConvertCuda.h>
#include <algochain/proc/kritters/KritFill.h>
#include <algochain/proc/kritters/KritFillCuda.h>
#include <algochain/proc/kritters/KritSwap.h>
#include <algochain/proc/kritters/KritSwapCuda.h>
#include <algochain/testing/GpuFixture.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace zv::test {
namespace {

using Extents = std::array<int, 3>; // depth, height, width

// The values repeat every 200 elements. From 0.5 they reach at most 199.5, so they still fit a
// byte when narrowed.
std::vector<float> ramp(std::size_t n, float start)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = start + static_cast<float>(i % 200);
    return v;
}

// The parameter is true for the device. Buffers must come from side, because the same parameter
// decides which variant receives their pointers.
class KritterTest : public GpuFixture, public ::testing::WithParamInterface<bool>
{
protected:
    SideBuffers side{GetParam()};

    // Returns the task through its base class, so the tests run both variants through the same
    // interface. The extents are passed on as depth, height, width.
    template <class Src, class Dst>
    std::unique_ptr<Kritter> convert(Src* src, Dst* dst, const Extents& e)
    {
        if (GetParam())
            return std::make_unique<KritConvertCuda<Src, Dst>>(src, dst, e[0], e[1], e[2]);
        return std::make_unique<KritConvert<Src, Dst>>(src, dst, e[0], e[1], e[2]);
    }

    template <class T>
    std::unique_ptr<Kritter> swap(T* a, T* b, const Extents& e)
    {
        if (GetParam())
            return std::make_unique<KritSwapCuda<T>>(a, b, e[0], e[1], e[2]);
        return std::make_unique<KritSwap<T>>(a, b, e[0], e[1], e[2]);
    }
};

INSTANTIATE_TEST_SUITE_P(BothSides, KritterTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "device" : "host"; });

/// Every element is converted whatever the extents: multiples of 8 or not, widths below 8,
/// depths that are and are not multiples of 4.
TEST_P(KritterTest, ConvertCoversEveryElement)
{
    for (const Extents& e : {Extents{1, 8, 16}, Extents{8, 8, 8}, Extents{6, 16, 8}, Extents{1, 12, 12},
                             Extents{3, 5, 7}, Extents{8, 9, 3}, Extents{1, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << e[0] << " x " << e[1] << " x " << e[2]);
        const std::size_t n = std::size_t(e[0]) * e[1] * e[2];
        const auto input = ramp(n, 0.5f);
        float* src = side.put(input);
        // The extra element keeps -1 unless a conversion runs past the end.
        float2* dst = side.put(std::vector<float2>(n + 1, float2{-1, -1}));
        EXPECT_EQ(convert(src, dst, e)->run(), 0);
        const auto out = side.get(dst, n + 1);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[i].x, input[i]) << i;
            ASSERT_EQ(out[i].y, 0.0f) << i;
        }
        EXPECT_EQ(out[n].x, -1.0f) << "nothing past the end";

        unsigned char* bytes = side.put(std::vector<unsigned char>(n, 0));
        std::vector<unsigned char> byteInput(n);
        // The product wraps at 256, so element 20 holds 260 - 256 = 4 and the whole byte range is
        // exercised.
        for (std::size_t i = 0; i < n; ++i)
            byteInput[i] = static_cast<unsigned char>(i * 13);
        unsigned char* byteSrc = side.put(byteInput);
        convert(byteSrc, dst, e)->run();
        const auto widened = side.get(dst, n);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(widened[i].x, float(byteInput[i])) << i;
        convert(src, bytes, e)->run();
        const auto narrowed = side.get(bytes, n);
        // Narrowing drops the fraction: 0.5 becomes 0 and 199.5 becomes 199.
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(narrowed[i], static_cast<unsigned char>(input[i])) << i;
    }
}

TEST_P(KritterTest, SwapExchangesAndTwiceRestores)
{
    for (const Extents& e : {Extents{8, 8, 8}, Extents{6, 8, 16}, Extents{1, 12, 12}, Extents{2, 3, 5}}) {
        SCOPED_TRACE(::testing::Message() << e[0] << " x " << e[1] << " x " << e[2]);
        const std::size_t n = std::size_t(e[0]) * e[1] * e[2];
        const auto first = ramp(n, 0);
        // Starting at 1000 keeps the two value ranges apart, so an element that was not exchanged
        // cannot go unnoticed.
        const auto second = ramp(n, 1000);
        float* a = side.put(first);
        float* b = side.put(second);
        const auto task = swap(a, b, e);
        task->run();
        EXPECT_EQ(side.get(a, n), second);
        EXPECT_EQ(side.get(b, n), first);
        // The task keeps only pointers and extents, so the same object can run again on the
        // current contents and undo the first swap.
        task->run();
        EXPECT_EQ(side.get(a, n), first);
        EXPECT_EQ(side.get(b, n), second);
    }
    float2* za = side.put(std::vector<float2>{{1, 2}, {3, 4}});
    float2* zb = side.put(std::vector<float2>{{5, 6}, {7, 8}});
    swap(za, zb, {1, 1, 2})->run();
    const auto swapped = side.get(za, 2);
    EXPECT_EQ(swapped[1].x, 7.0f);
    EXPECT_EQ(swapped[1].y, 8.0f);
}

TEST_P(KritterTest, FillSetsCountElements)
{
    float* data = side.put(std::vector<float>(5, 1));
    // Both branches are wrapped in the base pointer because the conditional operator needs one
    // common type. The count is 4 of 5 elements, so the last must keep its 1.
    const auto fill = GetParam() ? std::unique_ptr<Kritter>(std::make_unique<KritFillCuda<float>>(data, 2.5f, 4))
                                 : std::unique_ptr<Kritter>(std::make_unique<KritFill<float>>(data, 2.5f, 4));
    EXPECT_EQ(fill->run(), 0);
    EXPECT_EQ(side.get(data, 5), (std::vector<float>{2.5f, 2.5f, 2.5f, 2.5f, 1}));
    EXPECT_EQ(fill->identifier(), "Fill");

    float2* z = side.put(std::vector<float2>(3));
    if (GetParam())
        KritFillCuda<float2>(z, float2{1, -1}, 3).run();
    else
        KritFill<float2>(z, float2{1, -1}, 3).run();
    EXPECT_EQ(side.get(z, 3)[2].y, -1.0f);

    // A count of 0 is accepted on the device without an exception; the host variant also takes a
    // negative count as nothing to do.
    if (GetParam())
        KritFillCuda<float>(data, 9.0f, 0).run();
    else
        KritFill<float>(data, 9.0f, -3).run();
    EXPECT_EQ(side.get(data, 1)[0], 2.5f);
}

TEST(KritterHostTest, EmptyOrNegativeExtentsLeaveBuffersUntouched)
{
    // In the last case the product is (-2) * (-3) * 4 = 24, exactly the buffer size. A test of the
    // product alone would let it through, so each extent has to be checked.
    for (const Extents& e : {Extents{0, 4, 4}, Extents{4, 0, 4}, Extents{2, 2, -1}, Extents{-2, -3, 4}}) {
        SCOPED_TRACE(::testing::Message() << e[0] << " x " << e[1] << " x " << e[2]);
        std::vector<float> a(24, 1);
        std::vector<float> b(24, 2);
        std::vector<float2> z(24, float2{3, 3});
        KritConvert<float, float2> convert(a.data(), z.data(), e[0], e[1], e[2]);
        EXPECT_EQ(convert.run(), 0);
        EXPECT_EQ(KritSwap<float>(a.data(), b.data(), e[0], e[1], e[2]).run(), 0);
        EXPECT_EQ(a, std::vector<float>(24, 1));
        EXPECT_EQ(b, std::vector<float>(24, 2));
        EXPECT_EQ(z[0].x, 3.0f);
    }
}

TEST(KritterHostTest, DoubleToFloatRoundsToNearestAndIntFill)
{
    // The last value is 2^24 + 1, halfway between two floats, and rounds to the even neighbour
    // 16777216.
    std::vector<double> in{0.1, 1.0 / 3.0, 16777217.0};
    std::vector<float> out(3);
    KritConvert<double, float>(in.data(), out.data(), 1, 1, 3).run();
    EXPECT_EQ(out[0], 0.1f);
    EXPECT_EQ(out[1], 1.0f / 3.0f);
    EXPECT_EQ(out[2], 16777216.0f);

    std::vector<int> ints(3, 0);
    KritFill<int>(ints.data(), -7, 2).run();
    EXPECT_EQ(ints, (std::vector<int>{-7, -7, 0}));
}

TEST(KritterHostTest, IdentifiersAndCopies)
{
    std::vector<float> src(4);
    std::vector<float2> dst(4);
    // These device tasks get host pointers, which is fine only because they are never run; just
    // their names are read.
    KritConvertCuda<float, float2> task(src.data(), dst.data(), 1, 2, 2);
    EXPECT_EQ(task.identifier(), "Kritter: Converter (CUDA)");
    // The same object answers with a different name through the base reference, so the static type
    // decides here. Code that holds a Kritter sees the shorter name.
    const Kritter& base = task;
    EXPECT_EQ(base.identifier(), "Converter");
    EXPECT_EQ(base.tag(), "");
    const KritSwapCuda<float> swap(src.data(), src.data(), 1, 1, 1);
    EXPECT_EQ(swap.identifier(), "Swap");

    std::vector<float> other(4, 5);
    KritFill<float> fill(src.data(), 1.0f, 4);
    KritFill<float> copy(other.data(), 2.0f, 2);
    // Assignment takes over the target pointer, value and count. The copy then fills all four
    // elements of src with 1, and other stays as it was.
    copy = fill;
    copy.run();
    EXPECT_EQ(src, std::vector<float>(4, 1.0f));
    EXPECT_EQ(other, std::vector<float>(4, 5.0f));
}

using KritterLaunchTest = GpuFixture;

/// A zero extent leaves an empty grid: the launch is refused and reported, nothing is written.
TEST_F(KritterLaunchTest, ZeroExtentReportsTheLaunchError)
{
    SideBuffers device(true);
    float* a = device.put(std::vector<float>(16, 1));
    float* b = device.put(std::vector<float>(16, 2));
    float2* z = device.put(std::vector<float2>(16, float2{3, 3}));
    for (const Extents& e : {Extents{0, 4, 4}, Extents{1, 0, 4}, Extents{1, 4, 0}}) {
        SCOPED_TRACE(::testing::Message() << e[0] << " x " << e[1] << " x " << e[2]);
        KritConvertCuda<float, float2> convert(a, z, e[0], e[1], e[2]);
        EXPECT_THROW(convert.run(), zv::CudaException);
        EXPECT_THROW(KritSwapCuda<float>(a, b, e[0], e[1], e[2]).run(), zv::CudaException);
        // Reading the last error also clears it. A leftover error here could be blamed on the next
        // launch.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the check consumed the error";
    }
    EXPECT_EQ(device.get(a, 16), std::vector<float>(16, 1));
    EXPECT_EQ(device.get(z, 1)[0].x, 3.0f);
}

TEST_F(KritterLaunchTest, InjectedLaunchFailureIsThrown)
{
    SideBuffers device(true);
    float* a = device.put(std::vector<float>(64, 1));
    float* b = device.put(std::vector<float>(64, 2));
    // The extents give 64 elements and match the buffers, so only the injected failure can cause
    // the exception.
    failRuntimeCalls(cudaErrorLaunchFailure, "launch");
    EXPECT_THROW(KritSwapCuda<float>(a, b, 1, 8, 8).run(), zv::CudaException);
}

} // namespace
} // namespace zv::test
