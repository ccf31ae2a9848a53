#pragma once

// Copies the real or the imaginary part of n complex samples into a real array, on the side the
// tag names. Every component value other than Real selects the imaginary part.

#include <algochain/proc/MemoryTag.h>
#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <cstddef>

enum ComplexComponent : int
{
    Real = 0,
    Imaginary = 1,
};

class ProcExtractComponentFromComplex : public Proc<float, float2, std::size_t, ComplexComponent, zv::memory_tag>
{
    void applyImpl(float* out, const float2* in, const std::size_t& n, const ComplexComponent& component,
                   const zv::memory_tag& tag) const override;
};
