/*
 * Converts a complex volume to one float per sample by running imagIorCalc, set up with the medium
 * index, over all its elements in place order.
 */
#include "algochain/proc/ri_reconstruction/ProcImaginaryIOR.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/ri_reconstruction/IorFunctors.h"

#include <thrust/execution_policy.h>
#include <thrust/transform.h>

#include <cstddef>

ProcImaginaryIOR::ProcImaginaryIOR(const std::array<int, 3>& dims) : m_depth(dims[0]), m_rows(dims[1]), m_cols(dims[2])
{
}

void ProcImaginaryIOR::applyImpl(float* out, const float2* potential, const double& mediumIndex) const
{
    // Widened before multiplying: 2048 cubed already exceeds a 32-bit int.
    const long long n = static_cast<long long>(m_depth) * m_rows * m_cols;
    if (n <= 0)
        return;
    const imagIorCalc rule{static_cast<float>(mediumIndex)};
    zv::checkThrust(__FILE__, __LINE__,
                    [&] { thrust::transform(thrust::device, potential, potential + n, out, rule); });
}
