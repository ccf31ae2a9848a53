#pragma once

// The GPU Fourier transform step: an unnormalised complex-to-complex transform of a 1-, 2- or
// 3-D array of float2 in device memory, with an optional per-axis Tukey taper of the input
// toward its mean before, and an optional division by a factor after. Plan and window are
// made once, for one shape, on the device current at construction.
//
// apply(out, in, factor): out and in hold the product of the extents samples and may be the
// same array; in is left unchanged otherwise. The result is divided by factor when factor
// differs from 1 by more than 0.001 (pass the element count for a normalised inverse).

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

struct ProcFFTPlan;

class ProcFFT : public Proc<float2, float2, float>
{
public:
    enum Dir
    {
        Forward = 0,  ///< negative exponent
        Backward = 1, ///< positive exponent
    };

    /// extents outermost first (the last varies fastest), one to three of them; window holds
    /// one taper fraction in [0, 1] per extent, all 0 for no taper. A bad shape or fraction
    /// is logged and thrown as zv::LogicError; a failed plan as zv::CudaException.
    ProcFFT(const std::vector<int>& extents, Dir dir, const std::vector<double>& window);
    /// The same for the extents of an array shape.
    ProcFFT(const std::array<std::size_t, 1>& extents, Dir dir, const std::vector<double>& window);
    ProcFFT(const std::array<std::size_t, 2>& extents, Dir dir, const std::vector<double>& window);
    ProcFFT(const std::array<std::size_t, 3>& extents, Dir dir, const std::vector<double>& window);
    ~ProcFFT() override;
    // A copy would destroy the same plan twice.
    ProcFFT(const ProcFFT&) = delete;
    ProcFFT& operator=(const ProcFFT&) = delete;

private:
    void applyImpl(float2* out, const float2* in, const float& factor) const override;

    std::unique_ptr<ProcFFTPlan> m_plan;
};
