#pragma once

// Local constraints of the regularisation on the object: the real and/or imaginary part of every
// sample clamped to one sign. apply(out, in, count): the first count samples (device); out may
// be in.

#include <algochain/proc/Proc.h>

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

namespace local_constraint {

/// Real and imaginary parts below 0 become 0.
template <class T>
struct NonNegativity;

template <>
struct NonNegativity<float2>
{
    ZV_GPU_FN float2 operator()(const float2& z) const
    {
        return make_float2(z.x < 0.0f ? 0.0f : z.x, z.y < 0.0f ? 0.0f : z.y);
    }
};

/// Real and imaginary parts above 0 become 0.
template <class T>
struct NonPositivity;

template <>
struct NonPositivity<float2>
{
    ZV_GPU_FN float2 operator()(const float2& z) const
    {
        return make_float2(z.x > 0.0f ? 0.0f : z.x, z.y > 0.0f ? 0.0f : z.y);
    }
};

/// A negative real part becomes 0; the imaginary part always does.
struct NonNegativityNoImaginaryPart
{
    struct Functor
    {
        ZV_GPU_FN float2 operator()(const float2& z) const { return make_float2(z.x < 0.0f ? 0.0f : z.x, 0.0f); }
    };
};

/// A positive real part becomes 0; the imaginary part always does.
struct NonPositivityNoImaginaryPart
{
    struct Functor
    {
        ZV_GPU_FN float2 operator()(const float2& z) const { return make_float2(z.x > 0.0f ? 0.0f : z.x, 0.0f); }
    };
};

} // namespace local_constraint

template <class C>
class ProcLocalConstraint : public Proc<float2, float2, int>
{
    void applyImpl(float2* out, const float2* in, const int& count) const override;
};

extern template class ProcLocalConstraint<local_constraint::NonNegativity<float2>>;
extern template class ProcLocalConstraint<local_constraint::NonPositivity<float2>>;
extern template class ProcLocalConstraint<local_constraint::NonNegativityNoImaginaryPart>;
extern template class ProcLocalConstraint<local_constraint::NonPositivityNoImaginaryPart>;
