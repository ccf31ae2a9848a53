/*
 * Checks a stable radix sort of float keys carrying int values against two other sorts:
 * std::stable_sort over the keys' ordered bits, and Thrust's stable sort. A table of key sets
 * feeds three of the tests, and sortedValues and expectedValues turn each set into the two value
 * lists to compare. Comparing values rather than keys also reveals ties that change places, since
 * the value of key i is 3 * i. A test that sorts shares one buffers object among its calls, so
 * each sort after the first meets buffers that have already been used.
 */
#include <algochain/proc/numeric/StableRadixSort.h>

#include <thrust/execution_policy.h>
#include <thrust/sort.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using algochain::orderedBits;
using algochain::StableRadixSortBuffers;
using algochain::stableRadixSortByKey;
using algochain::stableRadixSortByKeyInRuns;

/// The values 0, 3, 6, ... sorted with keys; a stride so that a value is never its own index.
std::vector<int> sortedValues(const std::vector<float>& keys, StableRadixSortBuffers& buffers)
{
    std::vector<int> values(keys.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int>(3 * i);
    // No value 3 * i equals -1, so a slot that the sort leaves unwritten shows up as a mismatch.
    std::vector<int> sorted(keys.size(), -1);
    stableRadixSortByKey(keys.data(), values.data(), keys.size(), sorted.data(), buffers);
    return sorted;
}

/// The same values sorted by a stable comparison sort of the keys' ordered bits.
std::vector<int> expectedValues(const std::vector<float>& keys)
{
    std::vector<std::size_t> index(keys.size());
    std::iota(index.begin(), index.end(), std::size_t(0));
    // The indices start in ascending order, so a stable sort leaves equal keys in input order:
    // keys 1, 0.5, 1, 0.5 give the indices 1, 3, 0, 2 and the values 3, 9, 0, 6. Comparing ordered
    // bits instead of floats keeps this a valid ordering when keys hold NaN, and tells -0.0 from
    // 0.0.
    std::stable_sort(index.begin(), index.end(),
                     [&](std::size_t a, std::size_t b) { return orderedBits(keys[a]) < orderedBits(keys[b]); });
    std::vector<int> values;
    for (std::size_t i : index)
        values.push_back(static_cast<int>(3 * i));
    return values;
}

struct SortCase
{
    std::string name;
    std::vector<float> keys;
};

// The seed fixes the engine's sequence, so repeated calls with the same arguments give the same
// keys. Below ten keys n / 10 is 0 and nothing is copied; with 600000 keys there are 60000 copies,
// some of which may land on the same place.
std::vector<float> randomKeys(std::size_t n, std::uint32_t seed, float largest)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(0.0f, largest);
    std::vector<float> keys(n);
    for (float& key : keys)
        key = value(engine);
    // Ties: a tenth of the keys repeat others.
    for (std::size_t k = 0; k < n / 10; ++k)
        keys[engine() % n] = keys[engine() % n];
    return keys;
}

/// count keys of one scale (their high bits alike) whose bits differ only at the bits of mask,
/// drawn at random with ties.
std::vector<float> keysDifferingIn(std::uint32_t mask, std::size_t count, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    std::vector<float> keys(count);
    // 0x3f800000 is the bit pattern of 1.0f. The mask must stay within the low 23 bits, so that
    // sign and exponent are untouched and each key lies in [1, 2). A mask of ten bits allows 1024
    // different keys, so 5000 of them must contain ties.
    for (float& key : keys)
        key = std::bit_cast<float>(static_cast<std::uint32_t>(0x3f800000u | (engine() & mask)));
    return keys;
}

/// Keys spread over many scales, a few to a scale: buckets of a handful of keys, ties among them.
std::vector<float> fewKeysPerScale(std::size_t count, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    std::vector<float> keys(count);
    // The fraction is 1, 1.125 or 1.25 and the exponent runs from -100 to 99. That makes 600
    // possible keys, so 3000 draws must repeat some, at about 15 keys to a scale. The remainder is
    // cast to int before 100 is subtracted, because an unsigned subtraction would wrap below zero.
    for (float& key : keys)
        key = std::ldexp(1.0f + static_cast<float>(engine() % 3) / 8.0f, static_cast<int>(engine() % 200) - 100);
    return keys;
}

std::vector<SortCase> sortCases()
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Sizes rise and fall from case to case (1, 7, 1000, 100 and so on, up to 600000 and back to
    // 5000), which matters to the tests that run the whole table through the same buffers.
    std::vector<SortCase> cases{
        {"one element", {2.5f}},
        {"ties keep the input order", {1.0f, 0.5f, 1.0f, 0.5f, 1.0f, 0.25f, 0.5f}},
        {"all keys equal", std::vector<float>(1000, 0.75f)},
        {"all keys the largest", std::vector<float>(100, FLT_MAX)},
        {"the largest key among others", {FLT_MAX, 0.0f, 3.0f, FLT_MAX, 1e-30f, FLT_MAX, 2.0f}},
        {"keys that differ in their low bits only",
         {1.0f, std::nextafter(1.0f, 2.0f), 1.0f, std::nextafter(1.0f, 0.0f)}},
        {"keys that differ in their high bits only", {4.0f, 1.0f, 2.0f, 1.0f, 4.0f, 0.5f}},
        {"zero, denormals, infinities", {inf, 0.0f, FLT_MIN, FLT_TRUE_MIN, inf, 0.0f, FLT_TRUE_MIN}},
        {"negative keys, negative zero and NaN", {-1.0f, 0.0f, -0.0f, nan, -FLT_MAX, -nan, 2.0f, -0.0f, 0.0f, -inf}},
        {"many keys with ties", randomKeys(600000, 7, 6.0f)},
        {"one scale, keys apart in their lowest bits only", keysDifferingIn(0x3ffu, 5000, 11)},
        {"one scale, keys apart in their middle bits only", keysDifferingIn(0xffc00u, 5000, 12)},
        {"one scale, keys apart in low and middle bits", keysDifferingIn(0xfffffu, 5000, 13)},
        {"many scales, a few keys each", fewKeysPerScale(3000, 14)},
    };
    return cases;
}

TEST(StableRadixSortTest, SortsStablyByTheKeysOrderedBits)
{
    StableRadixSortBuffers buffers;
    for (const SortCase& c : sortCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sortedValues(c.keys, buffers), expectedValues(c.keys));
    }
}

TEST(StableRadixSortTest, OrderedBitsOrderLikeTheValues)
{
    // -0.0 and 0.0 are equal as floats, yet the strict comparison below demands different ordered
    // bits for them, with negative zero first.
    const std::vector<float> ascending{-std::numeric_limits<float>::infinity(),
                                       -FLT_MAX,
                                       -1.0f,
                                       -FLT_TRUE_MIN,
                                       -0.0f,
                                       0.0f,
                                       FLT_TRUE_MIN,
                                       FLT_MIN,
                                       1.0f,
                                       FLT_MAX,
                                       std::numeric_limits<float>::infinity()};
    // Comparing neighbours is enough, because a strict order between each pair carries over to the
    // whole list.
    for (std::size_t i = 1; i < ascending.size(); ++i)
        EXPECT_LT(orderedBits(ascending[i - 1]), orderedBits(ascending[i])) << ascending[i - 1] << " " << ascending[i];
}

TEST(StableRadixSortTest, GivesThrustsStableOrderOfFloatKeys)
{
    StableRadixSortBuffers buffers;
    for (const SortCase& c : sortCases()) {
        SCOPED_TRACE(c.name);
        std::vector<float> keys = c.keys;
        std::vector<int> values(keys.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<int>(3 * i);
        // Thrust reorders the keys as well as the values, so it gets a copy and c.keys stays in
        // input order for the sort under test.
        thrust::stable_sort_by_key(thrust::seq, keys.begin(), keys.end(), values.begin());
        EXPECT_EQ(sortedValues(c.keys, buffers), values);
    }
}

TEST(StableRadixSortTest, ReusedBuffersServeLargerAndSmallerSorts)
{
    StableRadixSortBuffers buffers;
    // The sizes grow, shrink and grow again to less than the earlier peak, so a sort that relied
    // on the buffers matching its own count would fail here. The count doubles as the seed, which
    // gives each size its own keys.
    for (const std::size_t n : {std::size_t(10), std::size_t(200000), std::size_t(3), std::size_t(70000)}) {
        SCOPED_TRACE(n);
        const std::vector<float> keys = randomKeys(n, static_cast<std::uint32_t>(n), 1000.0f);
        EXPECT_EQ(sortedValues(keys, buffers), expectedValues(keys));
    }
}

TEST(StableRadixSortTest, RunsHandOverTheSortedOrderFirstToLastAndStopWhenAsked)
{
    StableRadixSortBuffers buffers;
    for (const SortCase& c : sortCases()) {
        SCOPED_TRACE(c.name);
        std::vector<int> values(c.keys.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<int>(3 * i);
        std::vector<int> taken;
        std::size_t runs = 0;
        // Appending the runs in the order of the calls and comparing the result with the full
        // expected list shows that they leave no gap, do not overlap and arrive in sorted order.
        // Returning true asks for the next run.
        stableRadixSortByKeyInRuns(c.keys.data(), values.data(), c.keys.size(), buffers,
                                   [&](const int* run, std::size_t count) {
                                       EXPECT_GT(count, 0u);
                                       taken.insert(taken.end(), run, run + count);
                                       ++runs;
                                       return true;
                                   });
        const std::vector<int> expected = expectedValues(c.keys);
        EXPECT_EQ(taken, expected);
        // A consumer that stops after its first run is given nothing more.
        std::vector<int> first;
        std::size_t calls = 0;
        stableRadixSortByKeyInRuns(c.keys.data(), values.data(), c.keys.size(), buffers,
                                   [&](const int* run, std::size_t count) {
                                       first.assign(run, run + count);
                                       ++calls;
                                       return false;
                                   });
        EXPECT_EQ(calls, 1u);
        // This must stop the test when it fails, because std::equal below would otherwise read
        // past the end of expected.
        ASSERT_LE(first.size(), expected.size());
        EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));
        // Runs are never empty, so when there are several the first must be shorter than the
        // whole. With a single run the first is the whole output, and the strict comparison would
        // wrongly fail.
        if (runs > 1) {
            EXPECT_LT(first.size(), expected.size());
        }
    }
    // The many-keys case comes in many runs, so that the stop above is shown to stop.
    const std::vector<float> many = randomKeys(600000, 7, 6.0f);
    // The values play no part here, as this pass counts runs and ignores their contents.
    std::vector<int> values(many.size(), 0);
    std::size_t runs = 0;
    stableRadixSortByKeyInRuns(many.data(), values.data(), many.size(), buffers, [&](const int*, std::size_t) {
        ++runs;
        return true;
    });
    EXPECT_GT(runs, 10u);
}

TEST(StableRadixSortTest, EmptyInputWritesNothing)
{
    StableRadixSortBuffers buffers;
    int sorted = -7;
    // With a count of zero null pointers are accepted, and the -7 in the output must survive.
    stableRadixSortByKey(nullptr, nullptr, 0, &sorted, buffers);
    EXPECT_EQ(sorted, -7);
    stableRadixSortByKeyInRuns(nullptr, nullptr, 0, buffers, [](const int*, std::size_t) {
        ADD_FAILURE() << "a run of no keys";
        return true;
    });
}

TEST(StableRadixSortTest, RefusesCountsBeyondThirtyTwoBits)
{
    StableRadixSortBuffers buffers;
    // There is a single key and value behind a claimed count of 4294967296, one more than 32 bits
    // can hold. The sort must therefore throw before it reads the input, writes the output or
    // hands over a run.
    const float key = 1.0f;
    const int value = 1;
    int sorted = -7;
    EXPECT_THROW(stableRadixSortByKey(&key, &value, std::size_t(1) << 32, &sorted, buffers), std::length_error);
    EXPECT_EQ(sorted, -7);
    EXPECT_THROW(stableRadixSortByKeyInRuns(&key, &value, std::size_t(1) << 32, buffers,
                                            [](const int*, std::size_t) {
                                                ADD_FAILURE() << "a run of a refused sort";
                                                return true;
                                            }),
                 std::length_error);
}

} // namespace
} // namespace zv::test
