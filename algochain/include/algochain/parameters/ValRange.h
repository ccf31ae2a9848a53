#pragma once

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

} // namespace zv::algochain::parameters
