#pragma once
// Weighted fit of a truncated Fourier series of order K to the N samples of a 1-D grid, in host
// memory. out receives 2K + 1 coefficients: out[0] the constant term, out[2k - 1] the sine and
// out[2k] the cosine coefficient of harmonic k. The basis is evaluated at the sample index, so
// only N and the spacing enter, not the grid's origin.
//
// LEAST_SQUARES solves the weighted design matrix by a column-pivoting QR (the weights enter
// squared); NORMAL_EQUATIONS solves the (2K + 1)² normal equations by Cholesky (the weights enter
// linearly), falling back to QR when the decomposition fails. A device tag is refused with a
// logged zv::RuntimeError: no GPU solver exists.

#include <algochain/proc/MemoryTag.h>
#include <algochain/proc/Proc.h>
#include <algochain/proc/polynomial_fit/RectangularGrid.h>

#include <cstddef>

namespace zv::proc {

enum class POLYFIT_TYPE : int
{
    LEAST_SQUARES = 0,
    NORMAL_EQUATIONS = 1,
};

template <typename T>
class PolyFitFourier1D
    : public Proc<float, float, float*, RectangularGrid<T, 1>, std::size_t, POLYFIT_TYPE, zv::memory_tag>
{
    void applyImpl(float* out, const float* in, float* const& weights, const RectangularGrid<T, 1>& grid,
                   const std::size_t& order, const POLYFIT_TYPE& type, const zv::memory_tag& tag) const override;
};

extern template class PolyFitFourier1D<int>;
extern template class PolyFitFourier1D<float>;

} // namespace zv::proc
