#pragma once

// The histogram of n host values of T: bins equally spaced values from lower to upper, the
// last bin starting at upper (see parameters::Histogram). Bin j counts the values in
// [start j, start j+1); values below the range, NaN and values whose bin lies beyond the 32-bit
// range go to bin 0, values from the last start up to the last bin. lower = upper = 0 takes the
// range from the data (NaN values ignored; no values or only NaN give 0 ... 0). The counts sum
// to n.
//
// apply(out, in, n, bins, lower, upper): out is replaced. bins 0 with values to count throws
// std::out_of_range, a negative bins std::length_error (out unchanged). Host memory only; no GPU.

#include <algochain/parameters/Histogram.h>
#include <algochain/proc/Proc.h>

#include <cstddef>

namespace zv::algochain {

template <class T>
class ProcHistogram : public Proc<parameters::Histogram, T, std::size_t, int, T, T>
{
    void applyImpl(parameters::Histogram* out, const T* in, const std::size_t& n, const int& bins, const T& lower,
                   const T& upper) const override;
};

extern template class ProcHistogram<unsigned char>;
extern template class ProcHistogram<float>;
extern template class ProcHistogram<double>;

} // namespace zv::algochain
