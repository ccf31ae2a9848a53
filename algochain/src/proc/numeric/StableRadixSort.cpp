#include "algochain/proc/numeric/StableRadixSort.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zv::algochain {

namespace {

/// The digits of a key, lowest first: two of 8 bits, then one of 16. The low bits of nearby
/// values are all but random, so their passes scatter the records into few buckets, whose
/// positions stay in cache; the high bits of keys of one scale fall into few buckets however many
/// there are.
struct Digit
{
    unsigned shift;
    std::uint32_t mask;
};
constexpr Digit DIGITS[] = {{0, 0xffu}, {8, 0xffu}, {16, 0xffffu}};
constexpr std::size_t DIGIT_COUNT = std::size(DIGITS);
constexpr std::size_t COUNTS = 0x100 + 0x100 + 0x10000;

inline std::uint32_t digitOf(std::uint32_t key, const Digit& digit)
{
    return (key >> digit.shift) & digit.mask;
}

/// Turns the counts of a digit's buckets into the first position of every bucket.
void startsOf(std::uint32_t* counts, std::size_t buckets)
{
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < buckets; ++b)
        start += std::exchange(counts[b], start);
}

} // namespace

void stableRadixSortByKey(const float* keys, const int* values, std::size_t n, int* sorted,
                          StableRadixSortBuffers& buffers)
{
    if (n == 0)
        return;
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("radix sort of 2^32 keys or more");
    // Every pass's counts from one reading of the keys.
    buffers.counts.assign(COUNTS, 0);
    std::uint32_t* counts[DIGIT_COUNT];
    counts[0] = buffers.counts.data();
    for (std::size_t d = 1; d < DIGIT_COUNT; ++d)
        counts[d] = counts[d - 1] + DIGITS[d - 1].mask + 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = orderedBits(keys[i]);
        ++counts[0][digitOf(key, DIGITS[0])];
        ++counts[1][digitOf(key, DIGITS[1])];
        ++counts[2][digitOf(key, DIGITS[2])];
    }
    // A pass where every key falls into one bucket would leave the order as it is.
    const std::uint32_t firstKey = orderedBits(keys[0]);
    std::size_t passes[DIGIT_COUNT];
    std::size_t passCount = 0;
    for (std::size_t d = 0; d < DIGIT_COUNT; ++d)
        if (counts[d][digitOf(firstKey, DIGITS[d])] != n) {
            startsOf(counts[d], DIGITS[d].mask + 1);
            passes[passCount++] = d;
        }
    if (passCount == 0) {
        std::copy(values, values + n, sorted);
        return;
    }
    if (passCount == 1) {
        const Digit& digit = DIGITS[passes[0]];
        std::uint32_t* next = counts[passes[0]];
        for (std::size_t i = 0; i < n; ++i)
            sorted[next[digitOf(orderedBits(keys[i]), digit)]++] = values[i];
        return;
    }
    // The records between passes: a key and its value, in two halves of the buffer in turn.
    if (buffers.records.size() < 2 * n)
        buffers.records.resize(2 * n);
    std::uint64_t* from = buffers.records.data();
    std::uint64_t* to = from + n;
    const auto keyOf = [](std::uint64_t record) { return static_cast<std::uint32_t>(record >> 32); };
    const auto valueOf = [](std::uint64_t record) { return static_cast<int>(static_cast<std::uint32_t>(record)); };
    {
        const Digit& digit = DIGITS[passes[0]];
        std::uint32_t* next = counts[passes[0]];
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t key = orderedBits(keys[i]);
            from[next[digitOf(key, digit)]++] = (std::uint64_t(key) << 32) | static_cast<std::uint32_t>(values[i]);
        }
    }
    for (std::size_t p = 1; p + 1 < passCount; ++p) {
        const Digit& digit = DIGITS[passes[p]];
        std::uint32_t* next = counts[passes[p]];
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t record = from[i];
            to[next[digitOf(keyOf(record), digit)]++] = record;
        }
        std::swap(from, to);
    }
    const Digit& digit = DIGITS[passes[passCount - 1]];
    std::uint32_t* next = counts[passes[passCount - 1]];
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t record = from[i];
        sorted[next[digitOf(keyOf(record), digit)]++] = valueOf(record);
    }
}

} // namespace zv::algochain
