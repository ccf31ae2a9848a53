#pragma once

// A quick look at the fringes of an uploaded hologram (see ProcChainHoloToGPU): the hologram's
// spectrum gives the carrier, the side band is demodulated into a field of outDims, and the
// wrapped phase of that field is written over the hologram buffer (outDims[0] x outDims[1]
// floats, at most N = dims[0] x dims[1]). A call returns (carrier row, carrier column, number of
// phase residues, the buffer now holding the phase). The three doubles are the demodulation
// window {centre0, centre1, radius} (see ProcDemodulate.h).
//
// The buffer must have room for N floats and hold the N-byte hologram: the size is not checked.
// Work space is taken once, at construction. One call at a time.

#include <algochain/proc/demodulation/ProcDemodulate.h>
#include <algochain/proc/demodulation/ProcDetectCarrierWave.h>
#include <algochain/proc/demodulation/ProcFindPhaseResidues.h>
#include <algochain/proc/fourier_transform/ProcFFT.h>
#include <algochain/proc/utils/ProcConvert.h>
#include <algochain/procchain/ProcChainCuda.h>

#include <array>
#include <cstddef>
#include <tuple>

namespace zv::algochain {

class ProcChainImageToPolar
    : public ProcChainCuda<std::tuple<int, int, int, float*>, float*, const std::array<double, 3>&>
{
public:
    /// Residues are searched outside a border of (outDims[0] / dims[0]) x 16 pixels, none when
    /// the field is smaller than the hologram.
    ProcChainImageToPolar(const std::array<std::size_t, 2>& dims, const std::array<std::size_t, 2>& outDims);
    ~ProcChainImageToPolar() override;

private:
    Body cudaConfigure() override;
    std::tuple<int, int, int, float*> analyse(float* hologram, const std::array<double, 3>& window);

    std::size_t m_count;
    ProcConvert<unsigned char, float2> m_convert;
    ProcFFT m_fft;
    ProcDetectCarrierWave m_detectCarrier;
    ProcDemodulate m_demodulate;
    ProcFindPhaseResidues m_residues;
    float2* m_work;
};

} // namespace zv::algochain
