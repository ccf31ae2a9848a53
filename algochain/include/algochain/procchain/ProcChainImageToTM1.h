#pragma once

// The illumination tilt of an uploaded hologram (see ProcChainHoloToGPU) from its four quadrant
// sums: with h0 = dims[0] / 2 and h1 = dims[1] / 2, S0 covers rows < h0 and columns < h1, S1
// rows < h0 and columns >= h1, S2 rows >= h0 and columns < h1, S3 the rest (an odd middle row
// or column belongs to the second half). A call returns
//   tilt0 = ((S1 - S0) + S3 - S2) / 2   (brighter right half: positive),
//   tilt1 = ((S2 - S0) + S3 - S1) / 2   (brighter lower half: positive),
//   sum   = S0 + S1 + S2 + S3.
// The hologram buffer is read, not changed; it must hold N = dims[0] x dims[1] bytes. One call at
// a time.

#include <algochain/proc/utils/ProcConvert.h>
#include <algochain/procchain/ProcChainCuda.h>

#include <memory/UnmanagedArray.h>

#include <array>
#include <cstddef>

namespace zv::algochain {

class ProcChainImageToTM1 : public ProcChainCuda<std::array<float, 3>, const float*>
{
public:
    /// An empty shape is logged and thrown as std::logic_error "Empty arrays are not supported".
    explicit ProcChainImageToTM1(const std::array<std::size_t, 2>& dims);
    ~ProcChainImageToTM1() override;

private:
    Body cudaConfigure() override;
    std::array<float, 3> tilts(const float* hologram);

    zv::memory::UnmanagedArray<float, 2, zv::memory::device> m_image;
    ProcConvert<unsigned char, float> m_convert;
};

} // namespace zv::algochain
