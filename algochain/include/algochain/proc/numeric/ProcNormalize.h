#pragma once

// Linear normalisation of n host values from an input range onto an output range, clamped to
// the target range; inMin = inMax takes the input range from the data (NaN values ignored).
// Forward: [in range] -> [outMin, outMax]; inverse: [outMin, outMax] -> [in range], clamped to
// the input range. Arithmetic in double; bytes are truncated toward zero, NaN stays NaN (0 for
// bytes). A zero-width input range gives NaN (0 for bytes) in the forward mapping.
//
// apply(out, in, n, outMin, outMax, inMin, inMax, inverse): out may be in. With n = 0 nothing
// is read or written.

#include <algochain/proc/Proc.h>

#include <cstddef>

template <class T>
class ProcNormalize : public Proc<T, T, std::size_t, T, T, T, T, bool>
{
    void applyImpl(T* out, const T* in, const std::size_t& n, const T& outMin, const T& outMax, const T& inMin,
                   const T& inMax, const bool& inverse) const override;
};

extern template class ProcNormalize<unsigned char>;
extern template class ProcNormalize<float>;
extern template class ProcNormalize<double>;
