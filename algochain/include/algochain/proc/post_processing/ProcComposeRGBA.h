#pragma once

// Paints one stain into an RGBA buffer (bytes R, G, B, A per element) that may already hold
// other stains: the colour of the element with the larger alpha gets the full weight, the other
// one its share of it, the two are added and saturate at 255, and the alpha becomes the larger
// one. An element whose stain alpha is 0 keeps its bytes. Called once per stain on the same
// buffer. Host memory, caller's thread; no state.

#include <algochain/proc/Proc.h>

#include <array>
#include <cstddef>

class ProcComposeRGBA : public Proc<unsigned char, unsigned char, std::array<unsigned char, 3>, std::size_t>
{
    /// rgba: 4 * count bytes, read and written; alpha: count bytes.
    void applyImpl(unsigned char* rgba, const unsigned char* alpha, const std::array<unsigned char, 3>& color,
                   const std::size_t& count) const override;
};
