/*
 * Runs one range-exclusion functor over an array, through the cuda transform when D is 1 and on
 * the host loop otherwise, so both share the same per-element rule.
 */
#include "algochain/proc/post_processing/ProcFilterOut.h"

#include "proc/cuda/Elementwise.h"
#include "proc/post_processing/HostLoop.h"

template <class T, int E, int D>
void ProcFilterOut<T, E, D>::applyImpl(Out* out, const T* in, const std::size_t& count,
                                       const zv::algochain::parameters::ValRange<T>& range) const
{
    const zv::proc::cuda::ExcludeRangeFunc<T, E == 1> exclude{range.first, range.second};
    if constexpr (D == 1) {
        zv::proc::cuda::detail::transform(out, in, count, true, exclude);
    } else {
        zv::algochain::detail::forEachElement(count, [&](std::size_t i) { out[i] = exclude(in[i]); });
    }
}

// The template body lives in this source file, so a combination not instantiated here does not
// link.
template class ProcFilterOut<unsigned char, 1, 1>;
template class ProcFilterOut<unsigned char, 1, 0>;
template class ProcFilterOut<float2, 0, 1>;
template class ProcFilterOut<float2, 0, 0>;
