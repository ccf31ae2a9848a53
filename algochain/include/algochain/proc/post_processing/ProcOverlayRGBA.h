#pragma once

// Cross-fades one RGBA image into another, four bytes per pixel (R, G, B, A). alpha 0 keeps the
// destination, 1 shows only the source, 0.5 adds both at full weight; the destination's colour
// is weighted by its own alpha byte, the source's alpha byte is not read, and the result is
// opaque. Host memory, caller's thread; no state.

#include <algochain/proc/Proc.h>

#include <cstddef>

class ProcOverlayRGBA : public Proc<unsigned char, unsigned char, float, std::size_t>
{
    /// destination: count RGBA pixels, read and written; source: count RGBA pixels.
    void applyImpl(unsigned char* destination, const unsigned char* source, const float& alpha,
                   const std::size_t& count) const override;
};
