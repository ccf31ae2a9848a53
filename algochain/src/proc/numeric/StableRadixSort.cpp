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

/// The records between passes, a key and its value each: two halves of the buffer, in turn.
struct RecordHalves
{
    std::uint64_t* from;
    std::uint64_t* to;
};

RecordHalves recordHalves(StableRadixSortBuffers& buffers, std::size_t n)
{
    if (buffers.records.size() < 2 * n)
        buffers.records.resize(2 * n);
    return {buffers.records.data(), buffers.records.data() + n};
}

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
    const RecordHalves halves = recordHalves(buffers, n);
    std::uint64_t* from = halves.from;
    std::uint64_t* to = halves.to;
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

void stableRadixSortByKey(const float* keys, const int* values, std::size_t n, int* sorted,
                          StableRadixSortBuffers& buffers, std::size_t parts, const RunParts& runParts)
{
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("radix sort of 2^32 keys or more");
    // A stable sort's result is one whatever its digits: the split passes take a byte each, so
    // that the counts of every part stay small.
    parts = std::min(parts, n / 4096);
    if (parts <= 1) {
        stableRadixSortByKey(keys, values, n, sorted, buffers);
        return;
    }
    constexpr std::size_t BYTES = 4;
    constexpr std::size_t BUCKETS = 0x100;
    const auto rangeOf = [n, parts](std::size_t part) {
        return std::pair<std::size_t, std::size_t>{n * part / parts, n * (part + 1) / parts};
    };
    buffers.partCounts.assign(parts * BYTES * BUCKETS, 0);
    std::uint32_t* const partCounts = buffers.partCounts.data();
    const auto countsOf = [partCounts](std::size_t part, std::size_t byte) {
        return partCounts + (part * BYTES + byte) * BUCKETS;
    };
    // Every byte's counts of every part from one reading of the keys: they tell which passes can
    // be skipped, and serve the first pass as they are.
    runParts(parts, [&](std::size_t part) {
        const auto [begin, end] = rangeOf(part);
        std::uint32_t* c[BYTES];
        for (std::size_t b = 0; b < BYTES; ++b)
            c[b] = countsOf(part, b);
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t key = orderedBits(keys[i]);
            ++c[0][key & 0xffu];
            ++c[1][(key >> 8) & 0xffu];
            ++c[2][(key >> 16) & 0xffu];
            ++c[3][key >> 24];
        }
    });
    const std::uint32_t firstKey = orderedBits(keys[0]);
    std::size_t passes[BYTES];
    std::size_t passCount = 0;
    for (std::size_t b = 0; b < BYTES; ++b) {
        std::size_t same = 0;
        for (std::size_t part = 0; part < parts; ++part)
            same += countsOf(part, b)[(firstKey >> (8 * b)) & 0xffu];
        if (same != n)
            passes[passCount++] = b;
    }
    if (passCount == 0) {
        std::copy(values, values + n, sorted);
        return;
    }
    // Turns a byte's counts of every part into the first position of each part's records in
    // every bucket: a bucket's records of one part follow those of the parts before it.
    const auto startsOfParts = [&](std::size_t byte) {
        std::uint32_t start = 0;
        for (std::size_t bucket = 0; bucket < BUCKETS; ++bucket)
            for (std::size_t part = 0; part < parts; ++part)
                start += std::exchange(countsOf(part, byte)[bucket], start);
    };
    const RecordHalves halves = recordHalves(buffers, n);
    std::uint64_t* from = halves.from;
    std::uint64_t* to = halves.to;
    for (std::size_t p = 0; p < passCount; ++p) {
        const std::size_t byte = passes[p];
        const unsigned shift = static_cast<unsigned>(8 * byte);
        const bool first = p == 0;
        const bool last = p + 1 == passCount;
        if (!first) {
            // The records now lie in another order: each part counts its range of them again.
            runParts(parts, [&](std::size_t part) {
                const auto [begin, end] = rangeOf(part);
                std::uint32_t* c = countsOf(part, byte);
                std::fill(c, c + BUCKETS, 0u);
                for (std::size_t i = begin; i < end; ++i)
                    ++c[(keyOf(from[i]) >> shift) & 0xffu];
            });
        }
        startsOfParts(byte);
        runParts(parts, [&](std::size_t part) {
            const auto [begin, end] = rangeOf(part);
            std::uint32_t* next = countsOf(part, byte);
            if (first && last) {
                for (std::size_t i = begin; i < end; ++i)
                    sorted[next[(orderedBits(keys[i]) >> shift) & 0xffu]++] = values[i];
            } else if (first) {
                for (std::size_t i = begin; i < end; ++i) {
                    const std::uint32_t key = orderedBits(keys[i]);
                    from[next[(key >> shift) & 0xffu]++] =
                        (std::uint64_t(key) << 32) | static_cast<std::uint32_t>(values[i]);
                }
            } else if (last) {
                for (std::size_t i = begin; i < end; ++i) {
                    const std::uint64_t record = from[i];
                    sorted[next[(keyOf(record) >> shift) & 0xffu]++] = valueOf(record);
                }
            } else {
                for (std::size_t i = begin; i < end; ++i) {
                    const std::uint64_t record = from[i];
                    to[next[(keyOf(record) >> shift) & 0xffu]++] = record;
                }
            }
        });
        if (!first && !last)
            std::swap(from, to);
    }
}

} // namespace zv::algochain
