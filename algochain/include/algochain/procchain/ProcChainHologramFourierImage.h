#pragma once

// The spectrum picture of a hologram: the modulus of its 2-D Fourier transform (windowed by a
// Tukey taper of the given fraction on both axes, divided by the square root of the element
// count), its logarithm clamped to [lowerBound, upperBound], stretched over 0 ... 255 between
// the picture's own extremes, as bytes, shifted so that the zero frequency sits at (E0 / 2,
// E1 / 2). The result keeps the hologram's extents and annotations.
//
// The device buffers are taken once, at construction; calls on one instance are sequential.
// Bounds with lowerBound <= 0 or lowerBound >= upperBound fail the construction
// (zv::LogicError from the logarithm step). A hologram whose extents are not (E0, E1), or which
// holds no elements, is logged and refused as zv::LogicError before anything is copied.

#include <algochain/procchain/ProcChainCuda.h>

#include <framestore/FrameKinds.h>

namespace zv::algochain {

class ProcChainSpectrum : public ProcChainCuda<framedata::SpectrumImage, void, framedata::Hologram>
{
public:
    ProcChainSpectrum(int extent0, int extent1, double window, float lowerBound, float upperBound);

protected:
    Body cudaConfigure() override;

private:
    int extent0;
    int extent1;
    double window;
    float lowerBound;
    float upperBound;
};

} // namespace zv::algochain
