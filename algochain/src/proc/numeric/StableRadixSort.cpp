#include "algochain/proc/numeric/StableRadixSort.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zv::algochain {

namespace {

constexpr std::size_t BUCKETS = std::size_t(1) << 16;

inline std::uint32_t lowDigit(std::uint32_t key)
{
    return key & 0xffffu;
}

inline std::uint32_t highDigit(std::uint32_t key)
{
    return key >> 16;
}

/// Turns counts into the first position of every bucket.
void startsOf(std::uint32_t* counts)
{
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < BUCKETS; ++b)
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
    // Both passes' counts from one reading of the keys. Two 16-bit passes over a few hundred
    // thousand keys beat more passes of fewer buckets: the buckets' counts stay in cache, and a
    // record moves twice instead of three or four times.
    buffers.counts.assign(2 * BUCKETS, 0);
    std::uint32_t* low = buffers.counts.data();
    std::uint32_t* high = low + BUCKETS;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = orderedBits(keys[i]);
        ++low[lowDigit(key)];
        ++high[highDigit(key)];
    }
    // A pass where every key falls into one bucket would leave the order as it is.
    const std::uint32_t firstKey = orderedBits(keys[0]);
    const bool sortLow = low[lowDigit(firstKey)] != n;
    const bool sortHigh = high[highDigit(firstKey)] != n;
    if (!sortLow && !sortHigh) {
        std::copy(values, values + n, sorted);
        return;
    }
    startsOf(low);
    startsOf(high);
    const auto valueOf = [](std::uint64_t record) { return static_cast<int>(static_cast<std::uint32_t>(record)); };
    if (sortLow && sortHigh) {
        if (buffers.records.size() < n)
            buffers.records.resize(n);
        std::uint64_t* records = buffers.records.data();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t key = orderedBits(keys[i]);
            records[low[lowDigit(key)]++] = (std::uint64_t(key) << 32) | static_cast<std::uint32_t>(values[i]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t record = records[i];
            sorted[high[highDigit(static_cast<std::uint32_t>(record >> 32))]++] = valueOf(record);
        }
        return;
    }
    std::uint32_t* next = sortLow ? low : high;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = orderedBits(keys[i]);
        sorted[next[sortLow ? lowDigit(key) : highDigit(key)]++] = values[i];
    }
}

} // namespace zv::algochain
