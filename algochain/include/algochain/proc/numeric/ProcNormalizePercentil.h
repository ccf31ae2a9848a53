#pragma once

// The forward mapping of ProcNormalize with the input range narrowed by a percentile p of the
// data: a 256-bin histogram of the data (range from the data) is summed from each end until
// the sum reaches m = trunc(n * p); the starts of the two bins reached become the input range.
// p = 0 keeps the range as ProcNormalize does (given, or from the data when inMin = inMax).
//
// apply(out, in, n, outMin, outMax, inMin, inMax, percentile, unused): out may be in. A
// percentile below 0 or above 1 is logged and thrown as zv::LogicError before anything is
// written. With n = 0 nothing is read or written.

#include <algochain/proc/Proc.h>

#include <cstddef>

namespace zv {

template <class T>
class ProcNormalizePercentil : public Proc<T, T, std::size_t, T, T, T, T, float, T>
{
    void applyImpl(T* out, const T* in, const std::size_t& n, const T& outMin, const T& outMax, const T& inMin,
                   const T& inMax, const float& percentile, const T& unused) const override;
};

extern template class ProcNormalizePercentil<unsigned char>;
extern template class ProcNormalizePercentil<float>;
extern template class ProcNormalizePercentil<double>;

} // namespace zv
