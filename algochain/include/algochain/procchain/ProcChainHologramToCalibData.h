#pragma once

// Fringe figures of one uploaded hologram (see ProcChainHoloToGPU) for the calibration
// procedures. The side band around the detected carrier and the zero order are each cut out with
// a disc of radius filterSize, moved to the origin, low-passed by a Gaussian of width
// filterSize / 2 frequency steps and transformed back; their moduli give
// - the coherence map, twice the side-band amplitude, and its mean (always);
// - on request (computeOpd), the visibility map, coherence over zero-order amplitude, and the
//   optical-path correction of its maximum (OpdFromVisibilityPeak.h), else opd_corr is NaN.
// The maps are copied to the host only when keepMaps is set.
//
// Not a processing chain: it runs on the GPU current on the calling thread, which must be the
// one it was built on. All work space is taken at construction. The buffer of a call must hold
// the N-byte hologram, N = dims[0] x dims[1] (not checked); both extents must be even. Movable,
// not copyable; calling a moved-from object is logged and thrown as zv::LogicError. One call at
// a time.

#include <algochain/parameters/ResultProcChainHologramToCalibData.h>

#include <definitions/algorithm/ReconstructionData.h>

#include <array>
#include <cstddef>
#include <memory>

namespace zv::algochain {

class ProcChainHologramToCalibData
{
public:
    /// k: the wave number of the path correction, per metre; filterSize: the side-band filter
    /// width in frequency steps.
    ProcChainHologramToCalibData(std::array<std::size_t, 2> dims, const ReconstructionData::CameraPixelSize& pixelSize,
                                 float k, bool keepMaps, int filterSize);
    ProcChainHologramToCalibData(ProcChainHologramToCalibData&& other) noexcept;
    ProcChainHologramToCalibData& operator=(ProcChainHologramToCalibData&& other) noexcept;
    ~ProcChainHologramToCalibData();

    parameters::ResultProcChainHologramToCalibData operator()(const float* hologram, bool computeOpd) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zv::algochain
