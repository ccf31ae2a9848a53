#pragma once

// Both refractive-index volumes of a scattering potential in one pass: each plane p of the
// potential is first multiplied by its factor (the axial compensation's, say), then its real index
// (ProcIOR's rule) and its imaginary index with the opposite sign (ProcImaginaryIOR's rule) are
// written into plane (p + depthShift) mod depth of the two outputs, which is how the chain
// centres the volume along z without a pass of its own.
//
// apply(real, potential, mediumIndex, imaginary): depth * rows * cols samples, every array on the
// device; the outputs may not overlap the potential. mediumIndex is narrowed to float once per
// call. The results are those of the compensation's multiply followed by the two steps, bit for
// bit. applyWithExtremes does the same on the potential divided by a divisor (an inverse
// transform's normalisation, as ProcFFT divides, folded into this pass) and also gives the
// smallest and largest of the real volume, as extremes() finds them, from the same pass: each row
// of the output is weighed while it is written, and only a volume with a NaN or a zero among a
// row's extremes is searched again.

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

template <class T>
class DeviceVectorWrapper;

class ProcComplexIOR : public Proc<float, float2, double, float*>
{
public:
    /// dims (depth, rows, cols), one factor per plane. Extents below 1 or a factor list of
    /// another length are logged and thrown as zv::LogicError.
    ProcComplexIOR(const std::array<int, 3>& dims, const std::vector<float>& planeFactors, int depthShift);
    ~ProcComplexIOR() override;
    ProcComplexIOR(const ProcComplexIOR&) = delete;
    ProcComplexIOR& operator=(const ProcComplexIOR&) = delete;

    /// apply on each sample of the potential divided by divisor first, with the smallest and
    /// largest of the real volume; the outputs in host memory. One call at a time.
    std::pair<float, float> applyWithExtremes(float* real, const float2* potential, double mediumIndex,
                                              float* imaginary, float divisor = 1.0f) const;

    /// A constant added to the potential's real part once its plane is compensated, in the calls
    /// after this one (0 at first): the zero frequency of a potential whose sum leaves it out.
    void setPotentialOffset(float offset);

    /// A row of the real volume weighed as it is written.
    struct RowExtremes
    {
        float low;
        float high;
        bool plain; // numbers only, neither extreme a zero
    };

private:
    void convert(float* real, const float2* potential, double mediumIndex, float* imaginary, RowExtremes* extremes,
                 float divisor) const;

    void applyImpl(float* real, const float2* potential, const double& mediumIndex,
                   float* const& imaginary) const override;

    int m_depth;
    int m_rows;
    int m_cols;
    int m_depthShift;
    std::unique_ptr<DeviceVectorWrapper<float>> m_factors;
    float m_offset = 0.0f;
    mutable std::vector<RowExtremes> m_rowExtremes; // per row of the output, for applyWithExtremes
};
