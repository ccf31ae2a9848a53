#pragma once

// Zeroes the elements inside (E = 1) or outside (E = 0) a value range, on device memory (D = 1,
// one Thrust transform) or host memory (D = 0). Bytes: the range [first, second), the rest
// keeps its value. Index-gradient pairs (x refractive index, y gradient norm) give the index of
// the pairs with first.x <= x < first.y and second.x <= y < second.y, 0 elsewhere. Every range
// is half-open and compared in single precision; a NaN is never inside; an empty range (lower
// bound not below the upper one) holds nothing. filterSize plays no part. No state.

#include <algochain/parameters/ValRange.h>
#include <algochain/proc/Proc.h>

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <cstddef>

namespace zv::proc::cuda {

template <class T, bool E>
struct ExcludeRangeFunc;

/// 0 inside [first, second) when E, else outside it; the value itself otherwise.
template <bool E>
struct ExcludeRangeFunc<unsigned char, E>
{
    unsigned char first;
    unsigned char second;

    ZV_GPU_FN unsigned char operator()(unsigned char v) const
    {
        const bool inside = first <= v && v < second;
        return inside == E ? 0 : v;
    }
};

/// The index x of (x, y), or 0: inside both ranges when E, else outside either.
template <bool E>
struct ExcludeRangeFunc<float2, E>
{
    float2 first;
    float2 second;

    ZV_GPU_FN float operator()(const float2& v) const
    {
        const bool inside = first.x <= v.x && v.x < first.y && second.x <= v.y && v.y < second.y;
        return inside == E ? 0.0f : v.x;
    }
};

/// What a filtered element becomes: bytes stay bytes, pairs give their index.
template <class T>
struct FilterOutResult
{
    using type = T;
};
template <>
struct FilterOutResult<float2>
{
    using type = float;
};

} // namespace zv::proc::cuda

template <class T, int E, int D>
class ProcFilterOut : public Proc<typename zv::proc::cuda::FilterOutResult<T>::type, T, std::size_t,
                                  zv::algochain::parameters::ValRange<T>>
{
public:
    using Out = typename zv::proc::cuda::FilterOutResult<T>::type;

private:
    /// out and in: count elements (the same array for bytes allowed).
    void applyImpl(Out* out, const T* in, const std::size_t& count,
                   const zv::algochain::parameters::ValRange<T>& range) const override;
};

extern template class ProcFilterOut<unsigned char, 1, 1>;
extern template class ProcFilterOut<unsigned char, 1, 0>;
extern template class ProcFilterOut<float2, 0, 1>;
extern template class ProcFilterOut<float2, 0, 0>;
