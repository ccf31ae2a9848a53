#pragma once

// Phase residues of a wrapped phase map: the 2 x 2 pixel loops (u, v) -> (u, v + 1) ->
// (u + 1, v + 1) -> (u + 1, v) whose wrapped phase differences sum to +2 pi (positive residue)
// or -2 pi (negative), within 1e-4. Pixels in the border band, and in the last row and column
// inside it, have no charge. Residues mark where unwrapping is ambiguous.
//
// apply(out, phase, tag): phase is a rows x cols device array of wrapped phases in radians; out
// receives the ascending linear indices (u * cols + v) of the positive residues (element 0) and
// of the negative ones (element 1), replacing what it held. Only device memory is served: any
// other tag is logged and thrown as ProcessingFatalError before anything is written.
// applyToField(out, phase, field) writes the field's phase into phase and searches it in the same
// pass.

#include <algochain/proc/MemoryTag.h>
#include <algochain/proc/Proc.h>

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace zv::algochain {

/// The charge of one pixel of a phase map.
struct FindResidues
{
    int rows;
    int cols;
    int border;
    const float* phase;

    /// x wrapped into [-pi, pi]; exactly +-pi stays.
    ZV_GPU_INLINE static float wrap(float x)
    {
        constexpr float pi = 3.1415927f;
        const float d = x / pi;
        const int q = static_cast<int>(std::floor(d));
        const int m = q % 2;
        const float d1 = (d - static_cast<float>(q)) + static_cast<float>(m);
        const float d2 = d1 > 1.0f ? d1 - 2.0f : (d1 < -1.0f ? d1 + 2.0f : d1);
        return d2 * pi;
    }

    /// +1 for a loop sum of 2 pi, -1 for -2 pi, each within 1e-4, else 0.
    ZV_GPU_INLINE static int charge(float loopSum)
    {
        constexpr float twoPi = 6.2831855f;
        if (std::fabs(static_cast<double>(loopSum - twoPi)) < 0.0001)
            return 1;
        if (std::fabs(static_cast<double>(loopSum + twoPi)) < 0.0001)
            return -1;
        return 0;
    }

    ZV_GPU_FN int operator()(int i) const
    {
        const int u = i / cols;
        const int v = i % cols;
        if (u < border || u >= rows - 1 - border || v < border || v >= cols - 1 - border)
            return 0;
        const float p00 = phase[i];
        const float p01 = phase[i + 1];
        const float p11 = phase[i + cols + 1];
        const float p10 = phase[i + cols];
        float sum = wrap(p11 - p01) + wrap(p01 - p00);
        sum = sum + wrap(p10 - p11);
        sum = sum + wrap(p00 - p10);
        return charge(sum);
    }
};

class ProcFindPhaseResidues : public Proc<std::tuple<std::vector<int>, std::vector<int>>, float, zv::memory_tag>
{
public:
    /// A negative border is logged and thrown as zv::LogicError.
    ProcFindPhaseResidues(int rows, int cols, int border);

    /// The same search on the wrapped phase of a rows x cols device field, which it writes into
    /// phase (rows x cols device floats) as ProcComplexToPolarForm's phase-only form gives it:
    /// the phases and the rows' charges in one pass over the machine, where the two steps one
    /// after the other take two. The phase's floats must not overlap the field.
    void applyToField(std::tuple<std::vector<int>, std::vector<int>>* out, float* phase, const float2* field) const;

private:
    void applyImpl(std::tuple<std::vector<int>, std::vector<int>>* out, const float* phase,
                   const zv::memory_tag& tag) const override;
    /// The search on phase; with a field, on the field's phases, written into written (phase).
    void search(std::tuple<std::vector<int>, std::vector<int>>* out, const float* phase, const float2* field,
                float* written) const;

    int m_rows;
    int m_cols;
    int m_border;
};

} // namespace zv::algochain
