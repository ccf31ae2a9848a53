#pragma once

// Background removal of a displayed frame, with the range the user chose.
//
// RI-gradient volumes: the voxels whose index x and gradient norm y lie in both half-open bands
// (range.first.x <= x < range.first.y, range.second.x <= y < range.second.y) are background;
// every voxel loses the mean of (x - lower index bound) over a box around it, the voxels outside
// the bands counting as zeros. The box spans 2 round(r s / s(axis)) + 1 voxels per axis, r the
// radius (range.filterSize) in voxels of the finest axis and s the finest spacing; it is applied
// as a circular convolution, so it wraps at the faces. The result is an RI volume.
// Fluorescence images: every pixel with range.first <= v < range.second becomes 0.
//
// The place (GPU or host) is chosen once, when the chain is built. The range is taken by value:
// the caller's is never changed. A negative radius or a non-positive voxel spacing is logged
// and thrown as zv::LogicError before any work. The result carries a copy of the input's
// annotations.

#include <algochain/parameters/ValRange.h>
#include <algochain/procchain/ProcChainCuda.h>

#include <framestore/FrameKinds.h>

#include <array>

namespace zv::algochain {

/// The output frame and the range of each input kind.
template <class Frame>
struct BackgroundSubtractionKind;

template <>
struct BackgroundSubtractionKind<framedata::RIGradVol>
{
    using Out = framedata::RIVol;
    using Range = parameters::ValRange<float2>;
};

template <>
struct BackgroundSubtractionKind<framedata::FluoImage>
{
    using Out = framedata::FluoImage;
    using Range = parameters::ValRange<unsigned char>;
};

template <class Frame>
class ProcChainBackgroundSubtraction : public ProcChainCuda<typename BackgroundSubtractionKind<Frame>::Out,
                                                            typename BackgroundSubtractionKind<Frame>::Range, Frame>
{
public:
    using Base = ProcChainCuda<typename BackgroundSubtractionKind<Frame>::Out,
                               typename BackgroundSubtractionKind<Frame>::Range, Frame>;
    using Body = typename Base::Body;

    ProcChainBackgroundSubtraction();
    ~ProcChainBackgroundSubtraction() override;

    /// The box extents (depth, height, width) for a radius and a voxel spacing in that order.
    static std::array<int, 3> kernelExtents(int radius, const std::array<double, 3>& spacing);

private:
    Body cudaConfigure() override;
};

extern template class ProcChainBackgroundSubtraction<framedata::RIGradVol>;
extern template class ProcChainBackgroundSubtraction<framedata::FluoImage>;

} // namespace zv::algochain
