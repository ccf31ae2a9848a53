#pragma once

// A complex field in device memory to its polar form on the GPU. For n = first * second samples
// out receives the amplitudes in out[0, n) and the wrapped phases in out[n, 2n), or with
// phaseOnly the phases alone in out[0, n).

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

namespace zv::algochain {

/// The wrapped phases of count samples of in, the bits the phase-only form gives, on the calling
/// thread.
void wrappedPhases(const float2* in, float* phase, long long count);

} // namespace zv::algochain

class ProcComplexToPolarForm : public Proc<float, float2>
{
public:
    ProcComplexToPolarForm(int first, int second, bool phaseOnly);
    ProcComplexToPolarForm(const ProcComplexToPolarForm&) = default;
    ProcComplexToPolarForm(ProcComplexToPolarForm&&) = default;
    ProcComplexToPolarForm& operator=(const ProcComplexToPolarForm&) = default;
    ProcComplexToPolarForm& operator=(ProcComplexToPolarForm&&) = default;
    ~ProcComplexToPolarForm() override = default;

private:
    void applyImpl(float* out, const float2* in) const override;

    bool m_phaseOnly;
    int m_first;
    int m_second;
};
