/*
 * Writes one float for each of n complex elements, passing the shared transform true for any tag
 * but host. A component other than Real gives the functor false.
 */
#include "algochain/proc/math_basics/ProcExtractComponentFromComplex.h"

#include "algochain/proc/math_basics/ComplexFieldFunctors.h"
#include "proc/cuda/Elementwise.h"

void ProcExtractComponentFromComplex::applyImpl(float* out, const float2* in, const std::size_t& n,
                                                const ComplexComponent& component, const zv::memory_tag& tag) const
{
    zv::proc::cuda::detail::transform(out, in, n, tag != zv::memory_tag::host,
                                      ExtractComponentFunctor{component == Real});
}
