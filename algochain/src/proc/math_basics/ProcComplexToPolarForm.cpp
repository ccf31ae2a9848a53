#include "algochain/proc/math_basics/ProcComplexToPolarForm.h"

#include "algochain/proc/math_basics/ComplexFieldFunctors.h"

#include <thrust/execution_policy.h>
#include <thrust/iterator/zip_iterator.h>
#include <thrust/transform.h>

ProcComplexToPolarForm::ProcComplexToPolarForm(int first, int second, bool phaseOnly)
    : m_phaseOnly(phaseOnly), m_first(first), m_second(second)
{
}

void ProcComplexToPolarForm::applyImpl(float* out, const float2* in) const
{
    const long long n = static_cast<long long>(m_first) * m_second;
    if (n <= 0)
        return;
    if (m_phaseOnly) {
        thrust::transform(thrust::device, in, in + n, out, ProcComplexToPolarOnlyFormFunctor{});
        return;
    }
    const auto planes = thrust::make_zip_iterator(thrust::make_tuple(out, out + n));
    thrust::transform(thrust::device, in, in + n, planes, ProcComplexToPolarFormFunctor{});
}
