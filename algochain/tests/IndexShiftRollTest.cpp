/*
 * Checks the index maps behind shifting and tiling, then the shift, roll and copy operations built
 * for host and device memory. The functors are called directly on the host and compared with
 * tables worked out by hand. The shift and roll tests run once per memory side, with buffers
 * placed and read back through the same helper. Inputs mostly hold their own index, so each output
 * value names the element it came from. Refused calls are also checked for leaving their buffers
 * as they were.
 */
#include "SideBuffers.h"

#include <algochain/proc/cuda/IndexFunctors.h>
#include <algochain/proc/utils/FFTShift.h>
#include <algochain/proc/utils/ProcCopy.h>
#include <algochain/proc/utils/Roll.h>
#include <algochain/ProcessingFatalError.h>
#include <algochain/testing/GpuFixture.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

// Evaluates f at 0 to count - 1 and collects the results in order. The count may exceed the
// extents of f, which one check uses to look past the end.
template <class F>
std::vector<int> mapRange(const F& f, int count)
{
    std::vector<int> result;
    for (int k = 0; k < count; ++k)
        result.push_back(f(k));
    return result;
}

// Each element equals its index, so a rearranged array shows directly where its values came from.
// For unsigned char this holds only up to 256 elements; the tests use at most 60.
template <class T>
std::vector<T> iota(std::size_t n)
{
    std::vector<T> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<T>(i);
    return v;
}

TEST(IndexFunctorsTest, MeshgridAndBlock)
{
    using V = std::vector<int>;
    // The second template argument picks the axis whose coordinate is returned. On 3 x 4, position
    // 6 is row 1, column 2, so axis 1 gives 2 and axis 0 gives 1.
    EXPECT_EQ(mapRange(details::meshgrid_func<2, 1>{{3, 4}}, 12), (V{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}));
    EXPECT_EQ(mapRange(details::meshgrid_func<2, 0>{{3, 4}}, 12), (V{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
    // Position 12 is one row past the end and gives 12 / 4 = 3, not 0.
    EXPECT_EQ(mapRange(details::meshgrid_func<2, 0>{{3, 4}}, 14).back(), 3) << "no wrap past the end";
    EXPECT_EQ(mapRange(details::meshgrid_func<3, 0>{{2, 2, 3}}, 12), (V{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(mapRange(details::meshgrid_func<3, 1>{{2, 2, 3}}, 12), (V{0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(mapRange(details::meshgrid_func<3, 2>{{2, 2, 3}}, 12), (V{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}));

    // Maps a position in a small block to its index in the full array. Position 3 of the 2 x 3
    // block is row 1, column 0, which is 1 * 8 + 0 = 8 in the 6 x 8 array.
    EXPECT_EQ(mapRange(details::block_func<2>{{6, 8}, {2, 3}}, 6), (V{0, 1, 2, 8, 9, 10}));
    // The second layer of the block starts one full 5 x 6 layer later, at 30.
    EXPECT_EQ(mapRange(details::block_func<3>{{4, 5, 6}, {2, 2, 2}}, 8), (V{0, 1, 6, 7, 30, 31, 36, 37}));
}

TEST(IndexFunctorsTest, FftShiftForEvenAndOddExtents)
{
    using V = std::vector<int>;
    EXPECT_EQ(mapRange(details::fftshift_func<1>{{4}}, 4), (V{2, 3, 0, 1}));
    // The map gives the source index for an output position, moved by half the extent rounded
    // down: 0 reads 2, and 3 reads (3 + 2) % 5 = 0. For odd extents, applying it twice does not
    // restore the order.
    EXPECT_EQ(mapRange(details::fftshift_func<1>{{5}}, 5), (V{2, 3, 4, 0, 1}));
    EXPECT_EQ(mapRange(details::fftshift_func<2>{{2, 4}}, 8), (V{6, 7, 4, 5, 2, 3, 0, 1}));
    // 3 x 3: rows and columns each move by one.
    EXPECT_EQ(mapRange(details::fftshift_func<2>{{3, 3}}, 9), (V{4, 5, 3, 7, 8, 6, 1, 2, 0}));
    // Even extents: element 0 goes to the centre and the map is its own inverse.
    const details::fftshift_func<3> shift3{{4, 2, 6}};
    // The halves of 4, 2 and 6 are 2, 1 and 3, so element 0 pairs with index 33.
    EXPECT_EQ(shift3(0), (2 * 2 + 1) * 6 + 3);
    for (int k = 0; k < 48; ++k)
        ASSERT_EQ(shift3(shift3(k)), k);
    // Odd extents: a permutation of the array, every index inside it.
    const details::fftshift_func<3> odd{{3, 5, 7}};
    std::vector<int> seen(105, 0);
    // The bounds-checked access turns an index outside the array into an exception. A count of
    // exactly one everywhere then proves that no source is skipped or used twice.
    for (int k = 0; k < 105; ++k)
        ++seen.at(odd(k));
    EXPECT_EQ(seen, std::vector<int>(105, 1));
}

// The parameter is true for device memory. It selects both where the buffers live and the tag
// handed to the operation, so pointer and tag always agree.
class ShiftRollTest : public GpuFixture, public ::testing::WithParamInterface<bool>
{
protected:
    SideBuffers side{GetParam()};
    zv::memory_tag tag() const { return GetParam() ? zv::memory_tag::device : zv::memory_tag::host; }
};

INSTANTIATE_TEST_SUITE_P(BothTags, ShiftRollTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "device" : "host"; });

TEST_P(ShiftRollTest, FftShiftSwapsQuadrantsAndTwiceRestores)
{
    const std::vector<int> input = iota<int>(8);
    const int* in = side.put(input);
    int* out = side.put(std::vector<int>(8));
    const zv::proc::FFTShift<int> shift;
    shift.apply(out, in, {2, 4}, zv::proc::Forward, tag());
    EXPECT_EQ(side.get(out, 8), (std::vector<int>{6, 7, 4, 5, 2, 3, 0, 1}));
    EXPECT_EQ(side.get(in, 8), input) << "a distinct out leaves in unchanged";
    // Source and destination are the same buffer here, so the backward shift must swap elements
    // without losing any.
    shift.apply(out, out, {2, 4}, zv::proc::Backward, tag());
    EXPECT_EQ(side.get(out, 8), input);
}

TEST_P(ShiftRollTest, FftShiftInPlaceMatchesOutOfPlaceForEveryType)
{
    const std::size_t rows = 6;
    const std::size_t columns = 10;
    const std::size_t n = rows * columns;
    std::vector<float2> expected(n);
    // Built by pushing each element to its target, independently of the index functor. Element (0,
    // 0) goes to row 3, column 5, which is index 35.
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c)
            expected[((r + rows / 2) % rows) * columns + (c + columns / 2) % columns] = float2{float(r), float(c)};
    std::vector<float2> input(n);
    for (std::size_t k = 0; k < n; ++k)
        input[k] = float2{float(k / columns), float(k % columns)};
    float2* data = side.put(input);
    zv::proc::FFTShift<float2>().apply(data, data, {rows, columns}, zv::proc::Forward, tag());
    const auto shifted = side.get(data, n);
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(shifted[k].x, expected[k].x) << k;
        ASSERT_EQ(shifted[k].y, expected[k].y) << k;
    }

    const auto bytes = iota<unsigned char>(n);
    unsigned char* b = side.put(bytes);
    unsigned char* bOut = side.put(std::vector<unsigned char>(n));
    zv::proc::FFTShift<unsigned char>().apply(bOut, b, {rows, columns}, zv::proc::Forward, tag());
    const auto shiftedBytes = side.get(bOut, n);
    // The expected pair holds the source row and column, so x * 10 + y is the source index, which
    // is also the byte stored there.
    for (std::size_t k = 0; k < n; ++k)
        ASSERT_EQ(shiftedBytes[k], static_cast<unsigned char>(expected[k].x * columns + expected[k].y)) << k;

    // With zero extents nothing may be written, so the single value 5 has to survive.
    float* empty = side.put(std::vector<float>{5});
    zv::proc::FFTShift<float>().apply(empty, empty, {0, 0}, zv::proc::Forward, tag());
    EXPECT_EQ(side.get(empty, 1), std::vector<float>{5});
}

TEST_P(ShiftRollTest, FftShiftRefusesOddExtentsBeforeWriting)
{
    const std::vector<float> input = iota<float>(20);
    const float* in = side.put(input);
    float* out = side.put(std::vector<float>(20, -1));
    using Dims = std::array<std::size_t, 2>;
    // One case has odd rows, the other odd columns; either is enough for a refusal. Both fit into
    // the 20 elements of the buffers.
    for (const Dims& dims : {Dims{3, 4}, Dims{4, 5}}) {
        for (auto dir : {zv::proc::Forward, zv::proc::Backward}) {
            SCOPED_TRACE(::testing::Message() << dims[0] << " x " << dims[1] << " dir " << dir);
            try {
                zv::proc::FFTShift<float>().apply(out, in, dims, dir, tag());
                ADD_FAILURE() << "no exception";
            } catch (const std::logic_error& e) {
                EXPECT_EQ(std::string(e.what()), dir == zv::proc::Forward
                                                     ? "No forward FFT shift implementation for odd dimensions yet"
                                                     : "No backward FFT shift implementation for odd dimensions yet");
            }
            // The output was filled with -1, so even a partial write before the refusal would
            // show.
            EXPECT_EQ(side.get(out, 20), std::vector<float>(20, -1));
        }
    }
}

TEST_P(ShiftRollTest, RollOneDimensionTable)
{
    struct Row
    {
        int shift;
        std::vector<int> expected;
    };
    // A positive shift moves elements towards higher indices, and shifts wrap modulo the extent.
    // So 7 acts like 2 and -9 like 1. The largest int leaves remainder 2 and its negative acts
    // like 3, which also checks that the reduction does not overflow.
    const std::vector<Row> table{{2, {3, 4, 0, 1, 2}},           {-1, {1, 2, 3, 4, 0}},        {7, {3, 4, 0, 1, 2}},
                                 {-9, {4, 0, 1, 2, 3}},          {1, {4, 0, 1, 2, 3}},         {0, {0, 1, 2, 3, 4}},
                                 {-2147483647, {2, 3, 4, 0, 1}}, {2147483647, {3, 4, 0, 1, 2}}};
    const int* in = side.put(iota<int>(5));
    for (const Row& row : table) {
        SCOPED_TRACE(row.shift);
        int* out = side.put(std::vector<int>(5, -1));
        zv::proc::Roll<int, 1>().apply(out, in, {5}, {row.shift}, tag());
        EXPECT_EQ(side.get(out, 5), row.expected);
    }
}

TEST_P(ShiftRollTest, RollTwoDimensions)
{
    const float* in = side.put(iota<float>(6));
    float* out = side.put(std::vector<float>(6));
    zv::proc::Roll<float, 2>().apply(out, in, {2, 3}, {1, -1}, tag());
    // Rows move down by one and columns left by one: output (0, 0) reads input (1, 1), which is 1
    // * 3 + 1 = 4.
    EXPECT_EQ(side.get(out, 6), (std::vector<float>{4, 5, 3, 1, 2, 0}));
    zv::proc::Roll<float, 2>().apply(out, in, {2, 3}, {0, 0}, tag());
    EXPECT_EQ(side.get(out, 6), iota<float>(6));

    const float2* z = side.put(std::vector<float2>{{0, 10}, {1, 11}, {2, 12}, {3, 13}});
    float2* zOut = side.put(std::vector<float2>(4));
    zv::proc::Roll<float2, 2>().apply(zOut, z, {2, 2}, {1, 1}, tag());
    const auto rolled = side.get(zOut, 4);
    EXPECT_EQ(rolled[0].x, 3.0f);
    EXPECT_EQ(rolled[0].y, 13.0f);
    EXPECT_EQ(rolled[3].x, 0.0f);

    const unsigned char* bytes = side.put(iota<unsigned char>(6));
    unsigned char* bytesOut = side.put(std::vector<unsigned char>(6));
    zv::proc::Roll<unsigned char, 2>().apply(bytesOut, bytes, {3, 2}, {-4, 3}, tag());
    // On three rows -4 acts like -1, and on two columns 3 acts like 1. Output (0, 0) therefore
    // reads input (1, 1), which is 3.
    EXPECT_EQ(side.get(bytesOut, 6), (std::vector<unsigned char>{3, 2, 5, 4, 1, 0}));
}

TEST_P(ShiftRollTest, RollRefusesInPlaceAndIgnoresEmptyArrays)
{
    LogCapture log;
    int* data = side.put(iota<int>(6));
    try {
        zv::proc::Roll<int, 2>().apply(data, data, {2, 3}, {1, 1}, tag());
        ADD_FAILURE() << "no exception";
    } catch (const zv::LogicError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot roll in-place");
    }
    EXPECT_EQ(side.get(data, 6), iota<int>(6));
    const auto lines = log.matching("[Algochain");
    // The refusal is logged exactly once, at error level, and names the operation.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().text.find("Roll:"), std::string::npos);
    EXPECT_EQ(lines.front().level, spdlog::level::err);

    int* out = side.put(std::vector<int>{-1});
    // An empty extent must return early even with a nonzero shift, since there is no modulus to
    // reduce it by.
    zv::proc::Roll<int, 2>().apply(out, data, {0, 3}, {1, 1}, tag());
    zv::proc::Roll<int, 1>().apply(out, data, {0}, {4}, tag());
    EXPECT_EQ(side.get(out, 1), std::vector<int>{-1});
}

using ProcCopyTest = GpuFixture;

TEST_F(ProcCopyTest, CopiesInEveryDirection)
{
    const std::vector<float2> host{{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    // The later checks for 0 rely on a new wrapper holding zeros.
    DeviceVectorWrapper<float2> device(4);
    const ProcCopy<float2> copy;
    copy.apply(device.data(), host.data(), 3, HostToDevice);
    std::vector<float2> back;
    device.copyTo(back);
    EXPECT_EQ(back[2].y, 6.0f);
    EXPECT_EQ(back[3].x, 0.0f) << "a count of 3 copies 24 bytes, not the fourth sample";

    DeviceVectorWrapper<float2> second(4);
    copy.apply(second.data(), device.data(), 2, DeviceToDevice);
    std::vector<float2> out(4, float2{-1, -1});
    // Copies one element more than was filled: the third arrives as zero, and the fourth keeps its
    // -1 because it lies outside the count.
    copy.apply(out.data(), second.data(), 3, DeviceToHost);
    EXPECT_EQ(out[1].x, 3.0f);
    EXPECT_EQ(out[2].x, 0.0f);
    EXPECT_EQ(out[3].x, -1.0f);

    copy.apply(out.data(), second.data(), 0, DeviceToHost);
    EXPECT_EQ(out[0].x, 1.0f);
}

TEST_F(ProcCopyTest, BadDirectionAndFailedCopy)
{
    LogCapture log;
    std::vector<float> host{1, 2};
    DeviceVectorWrapper<float> device(std::vector<float>{7, 8});
    // None of these values is a valid direction, so each must be refused before any copy starts
    // and add one log line.
    for (int direction : {3, -1, 1000}) {
        SCOPED_TRACE(direction);
        try {
            ProcCopy<float>().apply(device.data(), host.data(), 2, static_cast<CopyDirection>(direction));
            ADD_FAILURE() << "no exception";
        } catch (const zv::LogicError& e) {
            EXPECT_EQ(std::string(e.what()), "Bad copy direction.");
        }
    }
    EXPECT_EQ(device[0], 7.0f);
    EXPECT_EQ(log.matching("[Algochain").size(), 3u);
    EXPECT_TRUE(log.contains("Bad copy direction."));

    failRuntimeCalls(cudaErrorInvalidValue, "cudaMemcpy");
    // A failed runtime call raises the fatal error type, unlike the bad direction above, and the
    // device keeps its old values.
    EXPECT_THROW(ProcCopy<float>().apply(device.data(), host.data(), 2, HostToDevice), algochain::ProcessingFatalError);
    EXPECT_EQ(device[1], 8.0f);
}

} // namespace
} // namespace zv::test
