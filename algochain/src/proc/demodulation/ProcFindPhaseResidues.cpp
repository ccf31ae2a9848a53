#include "algochain/proc/demodulation/ProcFindPhaseResidues.h"

#include "algochain/LogAndThrow.h"
#include "algochain/ProcessingFatalError.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceAllocator.h"

#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/copy.h>
#include <thrust/count.h>
#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace zv::algochain {

namespace {

struct IsPositive
{
    ZV_GPU_FN bool operator()(int charge) const { return charge > 0; }
};

struct IsNegative
{
    ZV_GPU_FN bool operator()(int charge) const { return charge < 0; }
};

/// FindResidues::wrap without the call to floor: the integer part is corrected downwards for
/// negative quotients, which gives the same integer (NaN and quotients beyond the int range give
/// the same indefinite value as the conversion of floor's result).
inline float wrapInLine(float x)
{
    constexpr float pi = 3.1415927f;
    const float d = x / pi;
    const int t = static_cast<int>(d);
    const int q = d < static_cast<float>(t) && t != std::numeric_limits<int>::min() ? t - 1 : t;
    const int m = q % 2;
    const float d1 = (d - static_cast<float>(q)) + static_cast<float>(m);
    const float d2 = d1 > 1.0f ? d1 - 2.0f : (d1 < -1.0f ? d1 + 2.0f : d1);
    return d2 * pi;
}

/// The charges of the pixels first .. last - 1 of row u (an inner row), as FindResidues gives
/// them, side by side. Built for AVX2 as well, taken when the processor has it; both give the same
/// bits.
__attribute__((target_clones("avx2", "default"))) void chargeRow(const float* phase, int cols, int u, int first,
                                                                 int last, int* charges)
{
    const float* up = phase + static_cast<std::ptrdiff_t>(u) * cols;
    const float* down = up + cols;
    int* out = charges + static_cast<std::ptrdiff_t>(u) * cols;
#pragma omp simd
    for (int v = first; v < last; ++v) {
        const float p00 = up[v];
        const float p01 = up[v + 1];
        const float p11 = down[v + 1];
        const float p10 = down[v];
        float sum = wrapInLine(p11 - p01) + wrapInLine(p01 - p00);
        sum = sum + wrapInLine(p10 - p11);
        sum = sum + wrapInLine(p00 - p10);
        constexpr float twoPi = 6.2831855f;
        const bool plus = std::fabs(static_cast<double>(sum - twoPi)) < 0.0001;
        const bool minus = std::fabs(static_cast<double>(sum + twoPi)) < 0.0001;
        out[v] = plus ? 1 : (minus ? -1 : 0);
    }
}

/// One row of charges: 0 in the border band and on the last row and column.
struct ChargeRows
{
    int rows;
    int cols;
    int border;
    const float* phase;
    int* charges;

    ZV_GPU_FN void operator()(int u) const
    {
        int* out = charges + static_cast<std::ptrdiff_t>(u) * cols;
        const bool inner = u >= border && u < rows - 1 - border;
        const int first = inner ? std::min(border, cols) : cols;
        const int last = inner ? std::max(first, cols - 1 - border) : cols;
        for (int v = 0; v < first; ++v)
            out[v] = 0;
        if (last > first)
            chargeRow(phase, cols, u, first, last, charges);
        for (int v = last; v < cols; ++v)
            out[v] = 0;
    }
};

/// The indices whose charge passes the predicate, in ascending order, into host.
template <class Predicate>
void collect(std::vector<int>& host, const proc::cuda::DeviceVector<int>& charges, Predicate predicate)
{
    const auto n = static_cast<int>(charges.size());
    const auto count =
        static_cast<std::size_t>(thrust::count_if(thrust::device, charges.begin(), charges.end(), predicate));
    proc::cuda::DeviceVector<int> indices(count);
    thrust::copy_if(thrust::device, thrust::counting_iterator<int>(0), thrust::counting_iterator<int>(n),
                    charges.begin(), indices.begin(), predicate);
    host.resize(count);
    if (count > 0)
        cudaMemcpy(host.data(), thrust::raw_pointer_cast(indices.data()), count * sizeof(int), cudaMemcpyDeviceToHost);
}

} // namespace

ProcFindPhaseResidues::ProcFindPhaseResidues(int rows, int cols, int border)
    : m_rows(rows), m_cols(cols), m_border(border)
{
    // A negative border would let the last row's and column's loops read past the map.
    if (border < 0)
        logAndThrow<zv::LogicError>(ZV_HERE, "Phase residues: the border cannot be negative");
}

void ProcFindPhaseResidues::applyImpl(std::tuple<std::vector<int>, std::vector<int>>* out, const float* phase,
                                      const zv::memory_tag& tag) const
{
    if (tag != zv::memory_tag::device)
        logAndThrow<ProcessingFatalError>(ZV_HERE, "Phase residues can only be found on device memory");
    const int n = m_rows > 0 && m_cols > 0 ? m_rows * m_cols : 0;
    std::vector<int> positive;
    std::vector<int> negative;
    checkThrust(__FILE__, __LINE__, [&] {
        proc::cuda::DeviceVector<int> charges(static_cast<std::size_t>(n));
        if (n > 0)
            thrust::for_each(thrust::device, thrust::counting_iterator<int>(0), thrust::counting_iterator<int>(m_rows),
                             ChargeRows{m_rows, m_cols, m_border, phase, thrust::raw_pointer_cast(charges.data())});
        collect(positive, charges, IsPositive{});
        collect(negative, charges, IsNegative{});
    });
    errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    // Both lists are complete before the caller's record changes.
    std::get<0>(*out) = std::move(positive);
    std::get<1>(*out) = std::move(negative);
}

} // namespace zv::algochain
