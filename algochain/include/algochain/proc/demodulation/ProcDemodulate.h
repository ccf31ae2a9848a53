#pragma once

// Demodulation of an off-axis hologram's spectrum into the complex object field: the side lobe
// is cut out with a circular window whose edge falls off as a cosine taper, the carrier moved to
// the zero frequency, the low-frequency block of the output size kept (FFT layout), the block
// divided by the integer quotient (a * b) / (c * d) of the sizes and transformed back (inverse,
// unscaled) on the device current at construction.
//
// apply(out, in, window, carrier): in is the a x b spectrum (device, unshifted); window is
// {centre0, centre1, radius}, each truncated to an int, the centre in signed frequency steps of
// the input grid, the radius in the 1024-grid unit (see ProcDetectCarrierWave.h); carrier is the
// signed carrier frequency. out (device) receives the c x d field in its first c * d elements and
// keeps the rest; out may be in. With an odd output extent the row or column the block leaves
// open is zero.
//
// The inverse runs by lines (the block's rows that hold anything of the window, then its
// columns in chunks); its two work buffers of about c x d each are borrowed from the DeviceMem
// passed to the constructor, which must outlive the step; a call allocates nothing. One thread
// at a time.

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <array>
#include <memory>

class DeviceMem;
struct ProcDemodulateState;

class ProcDemodulate : public Proc<float2, float2, std::array<double, 3>, std::array<int, 2>>
{
public:
    /// Input a x b, output c x d. Output extents larger than the input, or extents below 1 or
    /// whose product reaches 2^31, are logged and thrown as zv::LogicError; a failed plan as
    /// zv::CudaException.
    ProcDemodulate(int a, int b, int c, int d, float taper, DeviceMem& mem);
    ~ProcDemodulate() override;
    // A copy would destroy the same plan twice.
    ProcDemodulate(const ProcDemodulate&) = delete;
    ProcDemodulate& operator=(const ProcDemodulate&) = delete;

private:
    void applyImpl(float2* out, const float2* in, const std::array<double, 3>& window,
                   const std::array<int, 2>& carrier) const override;

    std::unique_ptr<ProcDemodulateState> m_state;
};
