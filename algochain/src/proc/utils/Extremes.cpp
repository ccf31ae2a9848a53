#include "algochain/proc/utils/Extremes.h"

#include <algorithm>
#include <vector>

namespace zv::algochain {

namespace {

/// The search runs over pairs: of each pair after the first, the one that does not compare
/// below the other is weighed against the largest so far, the other against the smallest.
/// A part's pairs, weighed from nothing, with what its left neighbours' result needs to join it.
struct PartResult
{
    bool any = false;     // the part has pairs
    bool hasLow = false;  // one of its smallest-candidates is a number
    float low = 0.0f;     // the first smallest of those numbers
    float high = 0.0f;    // the largest-candidate the search keeps, weighed from nothing
    bool highNaN = false; // a largest-candidate is NaN: what came before no longer counts
};

/// A part of numbers only whose smallest and largest are not zeros: the values the search keeps
/// are its smallest and its largest, equal numbers other than the two zeros being the same bits.
/// Found side by side; false (and the search is needed) for any other part.
bool plainExtremes(const float* values, std::size_t count, float& low, float& high)
{
    float smallest = values[0];
    float largest = values[0];
    int nan = 0;
#pragma omp simd reduction(min : smallest) reduction(max : largest) reduction(| : nan)
    for (std::size_t i = 0; i < count; ++i) {
        const float v = values[i];
        smallest = std::min(smallest, v);
        largest = std::max(largest, v);
        nan |= static_cast<int>(v != v);
    }
    if (nan != 0 || smallest == 0.0f || largest == 0.0f)
        return false;
    low = smallest;
    high = largest;
    return true;
}

PartResult weighPairs(const float* values, std::size_t firstPair, std::size_t endPair)
{
    PartResult r;
    if (firstPair < endPair && plainExtremes(values + 2 * firstPair, 2 * (endPair - firstPair), r.low, r.high)) {
        r.any = true;
        r.hasLow = true;
        return r;
    }
    for (std::size_t p = firstPair; p < endPair; ++p) {
        const float a = values[2 * p];
        const float b = values[2 * p + 1];
        const bool swap = b < a;
        const float low = swap ? b : a;
        const float high = swap ? a : b;
        // A NaN candidate for the smallest is never taken: nothing compares below the smallest
        // so far with it (it can only be the smallest from the first pair on).
        if (low == low && (!r.hasLow || low < r.low)) {
            r.low = low;
            r.hasLow = true;
        }
        // NaN is always taken as the largest, and anything after it too.
        if (!r.any || !(high < r.high))
            r.high = high;
        r.highNaN = r.highNaN || high != high;
        r.any = true;
    }
    return r;
}

} // namespace

std::pair<float, float> extremes(const float* values, std::size_t count)
{
    if (count == 0)
        return {0.0f, 0.0f};
    if (count == 1)
        return {values[0], values[0]};
    const bool firstSwap = values[1] < values[0];
    float low = firstSwap ? values[1] : values[0];
    float high = firstSwap ? values[0] : values[1];

    constexpr std::size_t PAIRS_PER_PART = std::size_t(1) << 19;
    const std::size_t pairs = count / 2;
    const std::size_t parts = (pairs - 1 + PAIRS_PER_PART - 1) / PAIRS_PER_PART;
    std::vector<PartResult> found(parts);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t part = 0; part < static_cast<std::ptrdiff_t>(parts); ++part) {
        const std::size_t begin = 1 + static_cast<std::size_t>(part) * PAIRS_PER_PART;
        found[static_cast<std::size_t>(part)] = weighPairs(values, begin, std::min(pairs, begin + PAIRS_PER_PART));
    }
    for (const PartResult& r : found) {
        if (r.hasLow && r.low < low)
            low = r.low;
        if (!r.any)
            continue;
        // Weighed from what came before, the part ends on its own choice unless all its
        // candidates were numbers below that.
        if (r.highNaN || !(r.high < high))
            high = r.high;
    }
    if (count % 2 == 1) {
        const float last = values[count - 1];
        if (last < low)
            low = last;
        else if (!(last < high))
            high = last;
    }
    return {low, high};
}

} // namespace zv::algochain
