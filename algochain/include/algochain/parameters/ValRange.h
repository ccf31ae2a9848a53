#pragma once

#include <cuda/Complex.h>
#include <cuda/VectorTypes.h>

#include <QMetaType>

namespace zv::algochain::parameters {

/// A value range with a filter size. For bytes the half-open range [first, second); for float2
/// (value, gradient) pairs one half-open range per component: [first.x, first.y) for the value
/// and [second.x, second.y) for the gradient norm.
template <typename T>
struct ValRange
{
    T first{};
    T second{};
    int filterSize = 7;
};

/// The four components exactly equal (a NaN is never equal) and the same filter size.
inline bool operator==(const ValRange<float2>& a, const ValRange<float2>& b)
{
    return a.first.x == b.first.x && a.first.y == b.first.y && a.second.x == b.second.x && a.second.y == b.second.y
           && a.filterSize == b.filterSize;
}

} // namespace zv::algochain::parameters

Q_DECLARE_METATYPE(zv::algochain::parameters::ValRange<cuComplex>)
