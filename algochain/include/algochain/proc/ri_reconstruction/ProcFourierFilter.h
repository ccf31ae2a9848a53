#pragma once

// Suppression of a parasitic spectral peak at a known position (and its mirror image) in a field
// spectrum, keeping the phases: inside a disk around the current carrier the amplitude of every
// sample under a peak is pulled towards the background amplitude measured on a ring through the
// peak's radius.
//
// apply(out, spectrum, diskRadius, centre): rows x cols unshifted spectrum (device), centre the
// carrier as signed frequencies (row, column), diskRadius the radius of the disk in frequency
// steps. out may be spectrum. With no ring sample inside the disk the spectrum passes unchanged
// ("Cannot filter this hologram." at trace level).

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <array>
#include <memory>

class ProcFourierFilter : public Proc<float2, float2, double, std::array<double, 2>>
{
public:
    /// geometry (x, y, peakRadius): the peak centre as a signed frequency (x along rows, y along
    /// columns) and its radius, in frequency steps; peakRadius <= 0 disables the filter. taper is
    /// the fraction of the radius over which the notch's edge falls off.
    ProcFourierFilter(int rows, int cols, const std::array<double, 3>& geometry, const double& taper);
    ~ProcFourierFilter() override;
    ProcFourierFilter(const ProcFourierFilter&) = delete;
    ProcFourierFilter& operator=(const ProcFourierFilter&) = delete;

    /// The cosine taper of the notch: 0 for t < 0, 1 up to 1 - a, falling to 0 at 1.
    static float tukey(float a, float t);

    struct State;

private:
    void applyImpl(float2* out, const float2* spectrum, const double& diskRadius,
                   const std::array<double, 2>& centre) const override;

    std::unique_ptr<State> m_state;
};
