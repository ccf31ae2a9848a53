/*
 * Compares two stain regions, for equality and for order, over the same four bounds.
 */
#include "algochain/StainRegion.h"

#include "StainRecordOrder.h"

bool StainRegion::operator==(const StainRegion& other) const
{
    return indexMin == other.indexMin && indexMax == other.indexMax && gradNormMin == other.gradNormMin
           && gradNormMax == other.gradNormMax;
}

// The index bounds decide first: indexMin 1 sorts before 2 whatever the gradient bounds are, which
// count only when both index bounds are equal.
bool StainRegion::operator<(const StainRegion& other) const
{
    using zv::algochain::detail::order;
    return zv::algochain::detail::lexicographicLess({order(indexMin, other.indexMin), order(indexMax, other.indexMax),
                                                     order(gradNormMin, other.gradNormMin),
                                                     order(gradNormMax, other.gradNormMax)});
}
