/*
 * Applies a bounded logarithm to n floats on the device in one Thrust transform. The bounds are
 * checked once at construction, so applyImpl builds the functor from them without testing them
 * again.
 */
#include "algochain/proc/numeric/ProcLogNorm.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/execution_policy.h>
#include <thrust/transform.h>

ProcLogNorm::ProcLogNorm(int n, float lowerBound, float upperBound)
    : n(n), lowerBound(lowerBound), upperBound(upperBound)
{
    // Zero is refused along with negative bounds, since its logarithm is minus infinity.
    if (lowerBound <= 0.0f)
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "Logarithm of negative number is undefined.");
    if (lowerBound >= upperBound)
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "condition lower bound < upper bound not fulfilled.");
}

void ProcLogNorm::applyImpl(float* out, const float* in) const
{
    if (n <= 0)
        return;
    const zv::proc::cuda::BoundedLogarithm logarithm{lowerBound, upperBound};
    zv::checkThrust(__FILE__, __LINE__, [&] { thrust::transform(thrust::device, in, in + n, out, logarithm); });
}
