/*
 * Fits a truncated Fourier series to weighted samples on a one-dimensional grid and writes the
 * coefficients to host memory. applyImpl checks its arguments, samples the basis once, then hands
 * a linear system to a solver: either the weighted samples row by row, or the normal equations
 * summed from them. Both routes write straight into out, which must have room for 2 * order + 1
 * floats.
 */
#include "algochain/proc/polynomial_fit/ProcPolyFitFourier.h"

#include <algochain/LogAndThrow.h>
#include <algochain/proc/polynomial_fit/FourierBaseElement1D.h>
#include <logging/Logger.h>
#include <zvmath/LinearSystem.h>
#include <zvtools/Exception.h>

#include <Eigen/Dense>
#include <vector>

namespace zv::proc {
namespace {

using Matrix = Eigen::MatrixXf;

/// N·meshSize, computed as the grid computes max − min.
float periodOf(const RectangularGrid<int, 1>& grid)
{
    // The subtraction is done in int and only the result becomes float. applyImpl casts it back to
    // int for the basis, which is exact for extents up to 2^24.
    return static_cast<float>(grid.max()[0] - grid.min()[0]);
}

float periodOf(const RectangularGrid<float, 1>& grid)
{
    return grid.max()[0] - grid.min()[0];
}

/// The 2K + 1 basis vectors over the n samples: 1, then sin and cos of every harmonic.
template <typename T>
std::vector<std::vector<float>> basisOf(std::size_t n, std::size_t order, T period, T meshSize)
{
    // Order 2 gives five vectors: 1, sin 1, cos 1, sin 2, cos 2. The coefficients in out follow
    // the same order.
    std::vector<std::vector<float>> basis(2 * order + 1, std::vector<float>(n));
    // Harmonic 0 contributes its cosine only; its sine is zero everywhere and would make the
    // system singular.
    const FourierBaseElementCos1D<T> constant(0, period, meshSize);
    for (std::size_t s = 0; s < n; ++s)
        basis[0][s] = constant(s);
    for (std::size_t k = 1; k <= order; ++k) {
        const FourierBaseElementSin1D<T> sine(k, period, meshSize);
        const FourierBaseElementCos1D<T> cosine(k, period, meshSize);
        for (std::size_t s = 0; s < n; ++s) {
            basis[2 * k - 1][s] = sine(s);
            basis[2 * k][s] = cosine(s);
        }
    }
    return basis;
}

} // namespace

template <typename T>
void PolyFitFourier1D<T>::applyImpl(float* out, const float* in, float* const& weights,
                                    const RectangularGrid<T, 1>& grid, const std::size_t& order,
                                    const POLYFIT_TYPE& type, const zv::memory_tag& tag) const
{
    // Checked before any access, because everything below dereferences the pointers on the calling
    // thread.
    if (tag != zv::memory_tag::host) {
        zv::algochain::logAndThrow<zv::RuntimeError>(
            ZV_HERE, "That proc requires a linear solve method. The latter is not implemented on GPU yet. ");
    }
    // With other types refused here, the code after the LEAST_SQUARES branch can take
    // NORMAL_EQUATIONS for granted.
    if (type != POLYFIT_TYPE::LEAST_SQUARES && type != POLYFIT_TYPE::NORMAL_EQUATIONS)
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "unknown Fourier fit solver type");
    const std::size_t n = grid.dims()[0];
    const float period = periodOf(grid);
    // An empty grid or a zero spacing makes every frequency 0/0: no series can be fitted.
    if (n == 0 || period == 0.0f)
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "the Fourier fit needs a grid of positive extent");

    const auto basis = basisOf<T>(n, order, static_cast<T>(period), grid.meshSize()[0]);
    const Eigen::Index count = static_cast<Eigen::Index>(basis.size());
    // The map owns nothing: the solver's result lands directly in out.
    Eigen::Map<Matrix> solution(out, count, 1);

    if (type == POLYFIT_TYPE::LEAST_SQUARES) {
        Matrix a(static_cast<Eigen::Index>(n), count);
        Matrix b(static_cast<Eigen::Index>(n), 1);
        // The weight scales both sides of a row, so it enters a squared residual squared: weight 2
        // counts it four times.
        for (std::size_t s = 0; s < n; ++s) {
            const Eigen::Index row = static_cast<Eigen::Index>(s);
            for (Eigen::Index j = 0; j < count; ++j)
                a(row, j) = weights[s] * basis[static_cast<std::size_t>(j)][s];
            b(row, 0) = weights[s] * in[s];
        }
        zv::linalg::dynamic_size::GenericLinearSystem<float>(a, b).solve(Eigen::Ref<Matrix>(solution));
        return;
    }

    Matrix m(count, count);
    Matrix r(count, 1);
    // Entry (j, i) is the weighted inner product of two basis vectors, so the weight enters once
    // here. All count * count entries are summed over the n samples, 25 sums for order 2.
    for (Eigen::Index i = 0; i < count; ++i) {
        const std::vector<float>& phiI = basis[static_cast<std::size_t>(i)];
        for (Eigen::Index j = 0; j < count; ++j) {
            const std::vector<float>& phiJ = basis[static_cast<std::size_t>(j)];
            float sum = 0.0f;
            for (std::size_t s = 0; s < n; ++s)
                sum += phiI[s] * weights[s] * phiJ[s];
            m(j, i) = sum;
        }
        float sum = 0.0f;
        for (std::size_t s = 0; s < n; ++s)
            sum += phiI[s] * weights[s] * in[s];
        r(i, 0) = sum;
    }
    zv::linalg::dynamic_size::SymmetricLinearSystem<float>(m, r).solve(Eigen::Ref<Matrix>(solution));
}

template class PolyFitFourier1D<int>;
template class PolyFitFourier1D<float>;

} // namespace zv::proc
