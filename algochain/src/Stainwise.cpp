/*
 * Compares stain records for equality and for a lexicographic order over the same nine fields,
 * alpha first and stainRegion last. Plain fields are ranked by order, the two nested records by
 * byLess.
 */
#include "algochain/Stainwise.h"

#include "StainRecordOrder.h"

namespace {

/// The records order through their own operator<; neither less means equivalent.
template <class T>
std::partial_ordering byLess(const T& a, const T& b)
{
    if (a < b)
        return std::partial_ordering::less;
    if (b < a)
        return std::partial_ordering::greater;
    // Regions left unordered by a NaN also end up here, so they count as equal in rank.
    return std::partial_ordering::equivalent;
}

} // namespace

bool Stainwise::operator==(const Stainwise& other) const
{
    return alpha == other.alpha && hardness == other.hardness && id == other.id && name == other.name
           && isVisible == other.isVisible && asBackground == other.asBackground && riShift == other.riShift
           && color == other.color && stainRegion == other.stainRegion;
}

bool Stainwise::operator<(const Stainwise& other) const
{
    using zv::algochain::detail::order;
    // All nine results are computed before the list is scanned, even when alpha already differs.
    return zv::algochain::detail::lexicographicLess(
        {order(alpha, other.alpha), order(hardness, other.hardness), order(id, other.id), order(name, other.name),
         order(isVisible, other.isVisible), order(asBackground, other.asBackground), order(riShift, other.riShift),
         byLess(color, other.color), byLess(stainRegion, other.stainRegion)});
}
