#pragma once

// Iterative constrained refinement of a reconstructed index volume on the GPU. The measured part
// of the volume spectrum (the synthetic band-pass of the illumination ring) is kept as measured;
// the missing frequencies are filled by alternating a per-voxel sign constraint on the index
// contrast with the re-imposition of the measured spectrum, until few voxels still change or the
// iteration limit is reached. Each iteration steps beyond the constrained iterate along its last
// move (momentum, restarted whenever the moves slow down): the fixed point is that of the plain
// alternation, reached in a fraction of its iterations; a voxel's move is that of its constrained
// iterate. float refines one real volume; float2 the real volume with its imaginary part, as the
// reconstruction uses it. Three device buffers of n complex values are made once, in the
// constructor, and the measured spectrum's support (a fifth of the spectrum or less) at the first
// volume and again only when the band-pass moves; the iterations allocate nothing, and a call
// allocates only its host outputs (none when volumes of an earlier call were handed back, recycle)
// and carries no state to the next. An iteration is its two transforms, one pass over the spectrum
// (the band-pass with the window) and one over the volume (the move, measured where the next step
// is made). The volume's passes run on every core. One call at a time per chain.

#include <algochain/procchain/ProcChainCuda.h>
#include <algochain/procchain/VolumeSpares.h>

#include <array>
#include <tuple>

namespace zv::algochain {

template <class T>
struct RegularizeSignature;

template <>
struct RegularizeSignature<float>
{
    using Base = ProcChainCuda<framedata::RIVol, float, framedata::RIVol>;
};

template <>
struct RegularizeSignature<float2>
{
    using Base = ProcChainCuda<std::tuple<framedata::RIVol, framedata::ImagRIVol>, float2, framedata::RIVol,
                               framedata::ImagRIVol>;
};

/// Call: float chain (index to subtract, volume) -> volume; float2 chain (complex index, real
/// volume, imaginary volume) -> (real, imaginary). Inputs of other dimensions than volDims throw
/// zv::LogicError "Volume dimensions do not match with expected dimensions" before any copy.
template <class T>
class ProcChainCudaRegularize : public RegularizeSignature<T>::Base
{
public:
    using Body = typename RegularizeSignature<T>::Base::Body;

    /// volDims (z, y, x); bandpassRadius in lateral frequency steps; wavelength in the unit of the
    /// voxel sizes; mmRI the medium index added back to the result; a voxel whose change exceeds
    /// |normThreshold| is unconverged; the loop stops at unconvergedPixelsThreshold unconverged
    /// voxels or after maxIterations; the window and the sign constraint as named.
    ProcChainCudaRegularize(std::array<int, 3> volDims, double bandpassRadius, double wavelength, double mmRI,
                            float normThreshold, int unconvergedPixelsThreshold, int maxIterations,
                            const double& fourierWindowRadius, const int& fourierWindowBottom,
                            const int& fourierWindowTop, const double& fourierWindowRadialApod,
                            const double& fourierWindowAxialApod, const bool& nonPositivity);
    ~ProcChainCudaRegularize() override;

    /// Keeps the elements of earlier volumes of volDims that no other frame shares (they are
    /// taken out of them) for the host outputs of the next call, as the back-propagation does;
    /// shared volumes, volumes of other extents, and parts it holds a spare for already are left
    /// as they are. The float form keeps a real part only.
    void recycle(std::tuple<framedata::RIVol, framedata::ImagRIVol>& previous);

private:
    Body cudaConfigure() override;

    std::array<int, 3> m_volDims;
    double m_bandpassRadius;
    double m_wavelength;
    double m_mmRI;
    float m_normThreshold;
    int m_unconvergedPixelsThreshold;
    int m_maxIterations;
    double m_fourierWindowRadius;
    int m_fourierWindowBottom;
    int m_fourierWindowTop;
    double m_fourierWindowRadialApod;
    double m_fourierWindowAxialApod;
    bool m_nonPositivity;
    VolumeSpares m_spares;
};

extern template class ProcChainCudaRegularize<float>;
extern template class ProcChainCudaRegularize<float2>;

} // namespace zv::algochain
