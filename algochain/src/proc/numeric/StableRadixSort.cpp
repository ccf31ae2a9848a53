#include "algochain/proc/numeric/StableRadixSort.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zv::algochain {

namespace {

/// The keys are first spread by their high 12 bits (the sign, the exponent and the first bits of
/// the mantissa) into buckets that keys of one scale share between few of them, each then sorted
/// apart by its low 20 bits in two passes of 10: a bucket of a few thousand records stays in
/// cache through its passes, so that the records cross memory twice, not once a pass.
constexpr unsigned HIGH_SHIFT = 20;
constexpr std::size_t HIGH_BUCKETS = std::size_t(1) << (32 - HIGH_SHIFT);
constexpr unsigned LOW_BITS = 10;
constexpr std::uint32_t LOW_MASK = (1u << LOW_BITS) - 1;
constexpr std::size_t LOW_BUCKETS = std::size_t(1) << LOW_BITS;
/// Buckets this small are sorted by insertion: clearing and summing counts would cost more.
constexpr std::size_t INSERTION_LIMIT = 32;

inline std::uint32_t keyOf(std::uint64_t record)
{
    return static_cast<std::uint32_t>(record >> 32);
}

inline int valueOf(std::uint64_t record)
{
    return static_cast<int>(static_cast<std::uint32_t>(record));
}

/// Turns the counts of a digit's buckets into the first position of every bucket.
void startsOf(std::uint32_t* counts, std::size_t buckets)
{
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < buckets; ++b)
        start += std::exchange(counts[b], start);
}

/// The values of the m records of one bucket (whose keys share their high bits) into out, sorted
/// stably by their keys' low bits; scratch holds m records, low and mid LOW_BUCKETS counts each.
void sortBucket(std::uint64_t* records, std::size_t m, std::uint64_t* scratch, int* out, std::uint32_t* low,
                std::uint32_t* mid)
{
    if (m <= INSERTION_LIMIT) {
        for (std::size_t i = 1; i < m; ++i) {
            const std::uint64_t record = records[i];
            const std::uint32_t key = keyOf(record);
            std::size_t j = i;
            for (; j > 0 && keyOf(records[j - 1]) > key; --j)
                records[j] = records[j - 1];
            records[j] = record;
        }
        for (std::size_t i = 0; i < m; ++i)
            out[i] = valueOf(records[i]);
        return;
    }
    std::fill_n(low, LOW_BUCKETS, 0u);
    std::fill_n(mid, LOW_BUCKETS, 0u);
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t key = keyOf(records[i]);
        ++low[key & LOW_MASK];
        ++mid[(key >> LOW_BITS) & LOW_MASK];
    }
    // A pass where every key falls into one bucket would leave the order as it is.
    const std::uint32_t first = keyOf(records[0]);
    const bool byLow = low[first & LOW_MASK] != m;
    const bool byMid = mid[(first >> LOW_BITS) & LOW_MASK] != m;
    if (byLow && byMid) {
        startsOf(low, LOW_BUCKETS);
        startsOf(mid, LOW_BUCKETS);
        for (std::size_t i = 0; i < m; ++i)
            scratch[low[keyOf(records[i]) & LOW_MASK]++] = records[i];
        for (std::size_t i = 0; i < m; ++i)
            out[mid[(keyOf(scratch[i]) >> LOW_BITS) & LOW_MASK]++] = valueOf(scratch[i]);
    } else if (byLow || byMid) {
        const unsigned shift = byLow ? 0 : LOW_BITS;
        std::uint32_t* next = byLow ? low : mid;
        startsOf(next, LOW_BUCKETS);
        for (std::size_t i = 0; i < m; ++i)
            out[next[(keyOf(records[i]) >> shift) & LOW_MASK]++] = valueOf(records[i]);
    } else {
        for (std::size_t i = 0; i < m; ++i)
            out[i] = valueOf(records[i]);
    }
}

/// Spreads the records of n keys by their high bits and hands every bucket, lowest first, to
/// bucket(records, begin, m, scratch), which sorts it apart; stops when bucket returns false.
/// withRun makes the buffers' run room for the largest bucket.
template <class Bucket>
void sortInBuckets(const float* keys, const int* values, std::size_t n, StableRadixSortBuffers& buffers, bool withRun,
                   Bucket&& bucket)
{
    if (n == 0)
        return;
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("radix sort of 2^32 keys or more");
    buffers.counts.assign(HIGH_BUCKETS + 2 * LOW_BUCKETS, 0);
    std::uint32_t* high = buffers.counts.data();
    for (std::size_t i = 0; i < n; ++i)
        ++high[orderedBits(keys[i]) >> HIGH_SHIFT];
    std::uint32_t largest = 0;
    for (std::size_t b = 0; b < HIGH_BUCKETS; ++b)
        largest = std::max(largest, high[b]);
    startsOf(high, HIGH_BUCKETS);
    // The records (a key and its value) spread by their high bits, then room for the largest
    // bucket's passes; the room is made for the largest bucket there can be, so that the buffers
    // grow once for a count however the keys fall, and only the pages used are ever written.
    if (buffers.recordCapacity < 2 * n) {
        buffers.records.reset();
        buffers.records = std::make_unique_for_overwrite<std::uint64_t[]>(2 * n);
        buffers.recordCapacity = 2 * n;
    }
    if (withRun && buffers.runCapacity < n) {
        buffers.run.reset();
        buffers.run = std::make_unique_for_overwrite<int[]>(n);
        buffers.runCapacity = n;
    }
    std::uint64_t* records = buffers.records.get();
    std::uint64_t* scratch = records + n;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = orderedBits(keys[i]);
        records[high[key >> HIGH_SHIFT]++] = (std::uint64_t(key) << 32) | static_cast<std::uint32_t>(values[i]);
    }
    // Each count now holds the end of its bucket.
    std::size_t begin = 0;
    for (std::size_t b = 0; b < HIGH_BUCKETS; ++b) {
        const std::size_t end = high[b];
        if (end > begin && !bucket(records + begin, begin, end - begin, scratch))
            return;
        begin = end;
    }
}

} // namespace

void stableRadixSortByKey(const float* keys, const int* values, std::size_t n, int* sorted,
                          StableRadixSortBuffers& buffers)
{
    sortInBuckets(keys, values, n, buffers, false,
                  [&](std::uint64_t* records, std::size_t begin, std::size_t m, std::uint64_t* scratch) {
                      std::uint32_t* low = buffers.counts.data() + HIGH_BUCKETS;
                      sortBucket(records, m, scratch, sorted + begin, low, low + LOW_BUCKETS);
                      return true;
                  });
}

void stableRadixSortByKeyInRuns(const float* keys, const int* values, std::size_t n, StableRadixSortBuffers& buffers,
                                const SortedRunConsumer& take)
{
    sortInBuckets(keys, values, n, buffers, true,
                  [&](std::uint64_t* records, std::size_t, std::size_t m, std::uint64_t* scratch) {
                      std::uint32_t* low = buffers.counts.data() + HIGH_BUCKETS;
                      sortBucket(records, m, scratch, buffers.run.get(), low, low + LOW_BUCKETS);
                      return take(buffers.run.get(), m);
                  });
}

} // namespace zv::algochain
