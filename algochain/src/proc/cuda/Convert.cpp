/*
 * Converts element types and takes absolute values, on the host or the device as the flag says,
 * through detail::transform. All pointers of a call must match that flag.
 */
#include "algochain/proc/cuda/Convert.h"

#include "proc/cuda/Elementwise.h"

namespace zv::proc::cuda {

namespace {

template <class To, class From>
ConvertFunctor<To, From> convertRule(bool)
{
    return {};
}

// Float to unsigned char is the one conversion whose functor is told where it runs; the general
// rule ignores the flag. The specialisation must stay ahead of the instantiations below, which
// would otherwise use the general rule.
template <>
ConvertFunctor<unsigned char, float> convertRule<unsigned char, float>(bool onDevice)
{
    return {onDevice};
}

} // namespace

template <class To, class From>
void Convert(To* out, const From* in, std::size_t n, bool onDevice)
{
    detail::transform(out, in, n, onDevice, convertRule<To, From>(onDevice));
}

template <class To, class From>
void Absolute(To* out, const From* in, std::size_t n, bool onDevice)
{
    detail::transform(out, in, n, onDevice, AbsoluteFunctor<To, From>{});
}

template void Convert<float, unsigned char>(float*, const unsigned char*, std::size_t, bool);
template void Convert<float2, unsigned char>(float2*, const unsigned char*, std::size_t, bool);
template void Convert<unsigned char, float>(unsigned char*, const float*, std::size_t, bool);
template void Convert<float, float>(float*, const float*, std::size_t, bool);
template void Convert<float2, float>(float2*, const float*, std::size_t, bool);
template void Absolute<float, float>(float*, const float*, std::size_t, bool);
template void Absolute<float, float2>(float*, const float2*, std::size_t, bool);

} // namespace zv::proc::cuda
