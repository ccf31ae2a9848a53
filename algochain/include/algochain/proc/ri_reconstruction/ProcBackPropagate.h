#pragma once

// Back-propagation of one Rytov field into the 3-D spectrum of the scattering potential: every
// sample of the field's spectrum keeps its lateral frequency, takes the axial frequency of the
// Ewald sphere of the illumination and is spread over the two nearest axial planes of the volume
// spectrum with a band-limited (periodic sinc) weight and a density-compensation factor.
//
// apply(volumeSpectrum, rytovSpectrum, params, illumination): rytovSpectrum holds the
// fieldRows x fieldCols unshifted spectrum (device); volumeSpectrum the depth x rows x cols
// unshifted volume spectrum (device), to which the field's contribution is added: the caller
// zeroes it before the first field of a reconstruction. illumination is the transverse
// illumination frequency (row, column) in frequency steps of the field. applyFields adds several
// fields, each with its illumination, as one apply per field in their order would, in launches
// of up to MAX_BATCH fields. One task per field row, which adds that row's samples of every
// field of its launch, the samples of a field side by side; samples beyond the aperture,
// evanescent samples, samples outside the volume's lateral half-range and samples whose two
// planes fall outside the volume are skipped. Calls that add to one volume must not run
// concurrently, unless each is given tasks (field rows) of its own.

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <array>
#include <vector>

/// Optics of one reconstruction, converted to single precision before use. Lengths share one
/// unit.
struct ProcBackPropagateParams
{
    double mediumIndex;    ///< refractive index of the medium
    double apertureRadius; ///< largest lateral frequency accepted, in frequency steps of the field
    double wavelength;     ///< vacuum wavelength
    double fieldPixelSize; ///< lateral sampling step of the field in the object
    double voxelDepth;     ///< axial voxel size
};

class ProcBackPropagate : public Proc<float2, float2, ProcBackPropagateParams, std::array<double, 2>>
{
public:
    /// fieldDims (rows, cols), volumeDims (depth, rows, cols). Volumes with rows != cols and
    /// non-square fields are logged and thrown as zv::LogicError, as are extents below 1.
    ProcBackPropagate(const std::array<int, 2>& fieldDims, const std::array<int, 3>& volumeDims);

    /// Adds every field of rytovSpectra (device, each fieldRows x fieldCols) with the
    /// illumination of the same index into volumeSpectrum, in their order. Lists of different
    /// lengths are logged and thrown as zv::LogicError before anything is added.
    void applyFields(float2* volumeSpectrum, const std::vector<const float2*>& rytovSpectra,
                     const ProcBackPropagateParams& params,
                     const std::vector<std::array<double, 2>>& illuminations) const;

    /// As applyFields, for the field rows of the tasks `tasks` ([first, end) of fieldRows tasks;
    /// task t stands for a row of its own, spread over the field) alone: every field row reaches
    /// voxels of its own, so that calls for tasks that do not overlap may run side by side, and
    /// calls that together cover every task, each adding the same fields in the same order, give
    /// the bits one applyFields gives. Tasks beyond the field rows, or a first after the end, are
    /// logged and thrown as zv::LogicError.
    void applyFields(float2* volumeSpectrum, const std::vector<const float2*>& rytovSpectra,
                     const ProcBackPropagateParams& params, const std::vector<std::array<double, 2>>& illuminations,
                     const std::array<int, 2>& tasks) const;

    /// The most fields one launch adds.
    static constexpr int MAX_BATCH = 16;

    /// The factor by which spreading samples over two axial planes weights each plane of the volume
    /// once transformed back (unshifted layout: plane 0 is the focal plane), for a depth of at
    /// least 1: the kernel's response averaged over where samples fall between their planes. Highest
    /// in the focal plane and the plane below it, it falls towards the ends of the volume
    /// (ProcAxialCompensation).
    static std::vector<double> axialResponse(int depth);

private:
    void applyImpl(float2* volumeSpectrum, const float2* rytovSpectrum, const ProcBackPropagateParams& params,
                   const std::array<double, 2>& illumination) const override;
    void addFields(float2* volumeSpectrum, const std::vector<const float2*>& rytovSpectra,
                   const ProcBackPropagateParams& params, const std::vector<std::array<double, 2>>& illuminations,
                   const std::array<int, 2>& tasks) const;

    std::array<int, 2> m_fieldDims;
    std::array<int, 3> m_volumeDims;
};
