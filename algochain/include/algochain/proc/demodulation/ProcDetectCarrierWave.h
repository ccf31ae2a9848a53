#pragma once

// Carrier-wave detection of an off-axis hologram: the brightest sample of its unshifted
// spectrum in the admissible half-plane outside a central disc. Frequencies are signed
// (coordinate k of an axis of extent n stands for k - n when k > n / 2) and distances are
// measured in the 1024-grid unit, (1024 / n) frequency steps, so that a radius means the same
// for every hologram size. Admissible: distance >= radius and f0 + f1 > 0 (the diagonal and the
// conjugate half are out). Every admissible sample beats every other; without one the global
// maximum is taken; among equal moduli the smaller linear index wins.

#include <algochain/proc/Proc.h>

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <thrust/tuple.h>

#include <cmath>
#include <memory>

namespace zv {

/// Admissibility of a spectrum coordinate, and the less-than of (sample, coordinates) pairs that
/// puts every admissible sample above every inadmissible one, then orders by modulus.
struct MaskedAmplitudeComp
{
    int rows;
    int cols;
    int radius;

    ZV_GPU_INLINE static int signedFrequency(int k, int n) { return k > n / 2 ? k - n : k; }

    ZV_GPU_FN bool operator()(int u, int v) const
    {
        const int su = signedFrequency(u, rows);
        const int sv = signedFrequency(v, cols);
        const float s0 = 1024.0f / static_cast<float>(rows);
        const float s1 = 1024.0f / static_cast<float>(cols);
        const float f0 = s0 * static_cast<float>(su);
        const float f1 = s1 * static_cast<float>(sv);
        const float r = std::sqrt((s0 * s0 * static_cast<float>(su)) * static_cast<float>(su)
                                  + (s1 * s1 * static_cast<float>(sv)) * static_cast<float>(sv));
        return !(r < static_cast<float>(radius)) && f0 > -f1;
    }

    /// p and q are (sample, linear index) pairs.
    template <class Pair>
    ZV_GPU_FN bool operator()(const Pair& p, const Pair& q) const
    {
        const bool admissibleP = admissible(thrust::get<1>(p));
        const bool admissibleQ = admissible(thrust::get<1>(q));
        if (admissibleP != admissibleQ)
            return admissibleQ;
        return cuCabsf(thrust::get<0>(p)) < cuCabsf(thrust::get<0>(q));
    }

    ZV_GPU_FN bool admissible(int i) const { return (*this)(i / cols, i % cols); }
};

/// out[0], out[1] (host memory) receive the signed carrier frequency along axes 0 and 1 of the
/// rows x cols device spectrum; an empty spectrum gives (0, 0). Synchronous. A device failure
/// leaves as Thrust's system_error.
void detect_carrier_wave(int* out, const float2* spectrum, int rows, int cols, int radius);

/// Fills the rows x cols device byte array mask with 1 where the frequency is admissible, else 0.
void isInDetectCarrierWaveMask(unsigned char* mask, int rows, int cols, int radius);

namespace algochain {

struct CarrierWaveMask;

/// apply(out, spectrum): detect_carrier_wave with the extents and radius given here. The
/// admissible samples are marked once, on the device current at construction; copies share that
/// mask. A failed allocation is a logged zv::CudaException.
class ProcDetectCarrierWave : public Proc<int, float2>
{
public:
    ProcDetectCarrierWave(int rows, int cols, int radius);

private:
    void applyImpl(int* out, const float2* spectrum) const override;

    int m_rows;
    int m_cols;
    int m_radius;
    std::shared_ptr<const CarrierWaveMask> m_mask;
};

} // namespace algochain
} // namespace zv
