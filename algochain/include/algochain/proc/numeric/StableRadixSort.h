#pragma once

// A stable radix sort of int values by float keys, for the per-hologram sorts of hundreds of
// thousands of keys: one counting pass spreads the records (a key and its value as one 64-bit
// record) by the high 12 bits of the keys' ordered bits, then each such bucket is sorted apart by
// its low 20 bits, in counting passes of 10 bits lowest first while it stays in cache (a pass
// skipped when every key of the bucket has the same digit there), by insertion when it is a few
// records. Keys are ordered by orderedBits(): by value, -0 before +0, NaNs with the
// sign bit set first and the others last, each kind by its bits; values of equal keys keep their
// input order. This is the order of Thrust's sequential stable sort of floats, so a call gives
// the same permutation as thrust::stable_sort_by_key on one thread, ties included.
//
// The sorted values may also be handed over a run at a time, in order, instead of written out
// whole: a consumer that walks them once (a spanning tree over sorted edges) reads each run while
// it is still in cache, and may stop the sort once it needs no more.
//
// The work buffers are the caller's, kept between calls, so that a steady run allocates nothing.
// One thread at a time per StableRadixSortBuffers.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zv::algochain {

/// The bits of x as an unsigned number that orders like x: negatives have every bit flipped,
/// the rest only the sign bit.
inline std::uint32_t orderedBits(float x)
{
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t mask = (0u - (bits >> 31)) | 0x80000000u;
    return bits ^ mask;
}

/// The sort's work space: grows to the largest count sorted with it and stays. Nothing in it is
/// filled in advance, and nothing kept when it grows: a sort writes only what it uses, so that the
/// pages of room it does not need are never touched.
struct StableRadixSortBuffers
{
    /// The records of n keys, then room for the passes of the largest bucket (n at most).
    std::unique_ptr<std::uint64_t[]> records;
    std::size_t recordCapacity = 0;
    std::vector<std::uint32_t> counts;
    /// The run handed over by stableRadixSortByKeyInRuns: the largest bucket at most.
    std::unique_ptr<int[]> run;
    std::size_t runCapacity = 0;
};

/// Takes the next run of sorted values, values[0 .. count); false once it wants no more.
using SortedRunConsumer = std::function<bool(const int* values, std::size_t count)>;

/// sorted[0 .. n) = values[0 .. n) permuted stably by keys[0 .. n) (see above). sorted must not
/// overlap keys or values. n = 0 does nothing; n of 2^32 or more is refused
/// (std::length_error) before anything is written.
void stableRadixSortByKey(const float* keys, const int* values, std::size_t n, int* sorted,
                          StableRadixSortBuffers& buffers);

/// The same order handed to take a run at a time (runs of one or more values, together every
/// value once, first to last), until take returns false or the values are all taken. A run's
/// values are valid during its call only. Refuses what stableRadixSortByKey refuses.
void stableRadixSortByKeyInRuns(const float* keys, const int* values, std::size_t n, StableRadixSortBuffers& buffers,
                                const SortedRunConsumer& take);

} // namespace zv::algochain
