/*
 * Applies a constraint to each complex sample independently. RuleOf selects the function object at
 * compile time, and applyImpl hands it to a single transform.
 */
#include "algochain/proc/ri_reconstruction/ProcLocalConstraint.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"

#include <thrust/execution_policy.h>
#include <thrust/transform.h>

namespace {

/// The element rule of a constraint: the constraint itself, or its nested Functor.
template <class C>
struct RuleOf
{
    using type = C;
};

// This constraint keeps its element rule in a nested type, so the general case would pick the
// wrong class.
template <>
struct RuleOf<local_constraint::NonNegativityNoImaginaryPart>
{
    using type = local_constraint::NonNegativityNoImaginaryPart::Functor;
};

template <>
struct RuleOf<local_constraint::NonPositivityNoImaginaryPart>
{
    using type = local_constraint::NonPositivityNoImaginaryPart::Functor;
};

} // namespace

template <class C>
void ProcLocalConstraint<C>::applyImpl(float2* out, const float2* in, const int& count) const
{
    if (count <= 0)
        return;
    // The rule is default-constructed here, so a constraint cannot carry settings of its own.
    zv::checkThrust(__FILE__, __LINE__,
                    [&] { thrust::transform(thrust::device, in, in + count, out, typename RuleOf<C>::type{}); });
}

// The template's body is visible in this source alone, so a new constraint needs its own line here
// or its users fail to link.
template class ProcLocalConstraint<local_constraint::NonNegativity<float2>>;
template class ProcLocalConstraint<local_constraint::NonPositivity<float2>>;
template class ProcLocalConstraint<local_constraint::NonNegativityNoImaginaryPart>;
template class ProcLocalConstraint<local_constraint::NonPositivityNoImaginaryPart>;
