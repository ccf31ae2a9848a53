#pragma once

// The edge-preserving filter of the display: Perona-Malik diffusion of an RI volume, an RI
// plane or a fluorescence image, its conductance taken from a Gaussian-smoothed copy of the
// frame (kernel 4 trunc(sigma) + 1 per axis, clipped to the frame; no smoothing below sigma
// 1). RI frames diffuse with their voxel spacing (only the ratios matter), fluorescence images
// with spacing 1; time step 0.15 in 3-D and 0.25 in 2-D. The place (GPU or host) is chosen once,
// when the chain is built, and every call takes it: the filter of that place always exists.
//
// kThreshold 0 (or not a number), a negative sigma and a non-positive voxel spacing are logged
// and thrown as zv::LogicError before any work; a frame with an extent below 3 has no inner
// element and is returned unchanged. The result carries a copy of the input's annotations.

#include <algochain/parameters/PeronaMalik.h>
#include <algochain/procchain/ProcChainCuda.h>

#include <framestore/FrameKinds.h>

#include <QString>

namespace zv::algochain {

template <class Frame>
class ProcChainCudaPeronaMalik : public ProcChainCuda<Frame, parameters::PeronaMalik, Frame>
{
public:
    using Body = typename ProcChainCuda<Frame, parameters::PeronaMalik, Frame>::Body;

    ProcChainCudaPeronaMalik();
    ~ProcChainCudaPeronaMalik() override;

    /// "filterPeronaMalikRI3D", "filterPeronaMalikRI2D" or "filterPeronaMalikFluo".
    virtual QString name() const;

private:
    Body cudaConfigure() override;
};

extern template class ProcChainCudaPeronaMalik<framedata::RIVol>;
extern template class ProcChainCudaPeronaMalik<framedata::RIPlane>;
extern template class ProcChainCudaPeronaMalik<framedata::FluoImage>;

} // namespace zv::algochain
