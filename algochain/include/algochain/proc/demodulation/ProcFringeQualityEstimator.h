#pragma once

// Fringe contrast of a hologram from its spectrum and carrier: the zero-order lobe and both side
// lobes (discs of the given radius, in the 1024-grid unit of ProcDetectCarrierWave.h) are kept,
// transformed back, divided by rows * cols and rounded to grey levels 0 .. 255 (clamped); the
// quality is the spread between the low and high percentiles of their histogram, over 255.
// Only the real part of the inverse counts: with an even column count it is formed as the
// inverse of rows x cols / 2 complex numbers, neighbouring samples as real and imaginary parts.
//
// apply(quality, spectrum, carrier): spectrum is the rows x cols unshifted device spectrum,
// carrier its signed carrier frequency; quality (host) receives a value in [0, 1]. Copies share
// one state and plan, released with the last of them. One thread at a time per state.

#include <algochain/proc/Proc.h>

#include <cuda/Fft.h>
#include <cuda/VectorTypes.h>

#include <array>
#include <memory>

struct ProcFringeQualityEstimatorData
{
    ProcFringeQualityEstimatorData(int rows, int cols, int radius, int lowPercentile, int highPercentile);

    int rows;
    int cols;
    int radius;
    int lowPercentile;
    int highPercentile;
    cufftHandle plan = 1;
};

/// out[i] = spectrum[i] where the frequency lies within the radius of 0, of +carrier or of
/// -carrier (strictly), else 0; all rows x cols samples, device memory. carrier is host memory.
void ApplyFringeQualityMask(float2* out, const float2* spectrum, const int* carrier,
                            const ProcFringeQualityEstimatorData* data);

class ProcFringeQualityEstimator : public Proc<double, float2, std::array<int, 2>>
{
public:
    /// A failed plan is thrown as zv::CudaException.
    ProcFringeQualityEstimator(int rows, int cols, int radius, int lowPercentile, int highPercentile);
    ~ProcFringeQualityEstimator() override;
    ProcFringeQualityEstimator(const ProcFringeQualityEstimator&) = default;
    ProcFringeQualityEstimator& operator=(const ProcFringeQualityEstimator&) = default;

private:
    struct State;

    void applyImpl(double* quality, const float2* spectrum, const std::array<int, 2>& carrier) const override;

    std::shared_ptr<State> m_state;
};
