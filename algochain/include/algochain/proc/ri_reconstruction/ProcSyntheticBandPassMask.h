#pragma once

// The band-pass constraint of the regularisation: the support of the synthetic aperture that a
// ring of illuminations reaches in the volume spectrum (one circle of the meridional plane, not
// both, below the axial limit of the aperture; optionally with its axial mirror image), inside
// which the measured spectrum replaces the current one.
//
// apply(out, current, reference, spacing, ringRadius): depth * rows * cols samples (device,
// unshifted layout); out[i] = reference[i] inside the support, current[i] elsewhere, or
// current[i] * window[i] there for a step made with a window: the apodisation and the band-pass
// in one pass, the same values as the window's own step followed by this one. spacing is
// (axial, lateral, third) voxel size in the unit of the wavelength; ringRadius the transverse
// radius of the illumination ring in lateral frequency steps. The mask is built at the first call
// and rebuilt only when a spacing value moves by 1e-12 or more or the ring radius by 0.001 or
// more. Not to be applied from two threads at once.

#include <algochain/proc/Proc.h>

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

/// Whether voxel i lies in the support of one ring's synthetic aperture (flipAxial: mirrored in
/// the axial frequency). Signed frequencies on every axis.
struct SyntheticBandPassFunctor
{
    int cols;
    int rows;
    int depth;
    float km;
    float ringRadius;
    float ringKz;
    float dkLateral;
    float dkAxial;
    float kzLimit;
    bool flipAxial;

    ZV_GPU_INLINE static int signedFrequency(int k, int n) { return k > n / 2 ? k - n : k; }

    ZV_GPU_FN unsigned char operator()(long long i) const
    {
        const int c = signedFrequency(static_cast<int>(i % cols), cols);
        const int r = signedFrequency(static_cast<int>((i / cols) % rows), rows);
        const int z = signedFrequency(static_cast<int>(i / (static_cast<long long>(cols) * rows)), depth);
        if (r == 0 && c == 0)
            return z == 0 ? 1 : 0;
        const float kz = dkAxial * static_cast<float>(flipAxial ? -z : z);
        if (kz > kzLimit)
            return 0;
        const float lc = dkLateral * static_cast<float>(c);
        const float lr = dkLateral * static_cast<float>(r);
        const float rho = std::sqrt(lc * lc + lr * lr);
        const float dz = (kz - ringKz) * (kz - ringKz);
        const float minus = rho - ringRadius;
        const float plus = rho + ringRadius;
        const bool a = std::fabs(minus) < km && dz < km * km - minus * minus;
        const bool b = std::fabs(plus) < km && dz < km * km - plus * plus;
        return a != b ? 1 : 0;
    }
};

class ProcCylinderTukeyWindow;

class ProcSyntheticBandPassMask : public Proc<float2, float2, const float2*, std::array<double, 3>, double>
{
public:
    /// dims (depth, rows, cols); apertureRadius in lateral frequency steps; mirror adds the
    /// axially mirrored support. A window, of the same extents (zv::LogicError otherwise),
    /// apodises the samples outside the support.
    ProcSyntheticBandPassMask(const std::array<int, 3>& dims, const double& apertureRadius, const double& wavelength,
                              const double& mediumIndex, const bool& mirror,
                              std::shared_ptr<const ProcCylinderTukeyWindow> window = nullptr);
    ~ProcSyntheticBandPassMask() override;
    ProcSyntheticBandPassMask(const ProcSyntheticBandPassMask&) = delete;
    ProcSyntheticBandPassMask& operator=(const ProcSyntheticBandPassMask&) = delete;

    /// The support as apply uses it for spacing and ringRadius (1 inside, 0 elsewhere; device),
    /// built as apply builds it; generation changes whenever the support is built anew, and the
    /// array stays valid until then. Null for no samples.
    struct Support
    {
        const unsigned char* mask = nullptr;
        std::uint64_t generation = 0;
    };
    Support support(const std::array<double, 3>& spacing, double ringRadius) const;

    struct State;

private:
    void build(const std::array<double, 3>& spacing, double ringRadius) const;
    void applyImpl(float2* out, const float2* current, const float2* const& reference,
                   const std::array<double, 3>& spacing, const double& ringRadius) const override;

    std::unique_ptr<State> m_state;
};
