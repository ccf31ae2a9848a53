/*
 * Blends a source RGBA image over a destination in place and leaves the result opaque. The
 * source's own alpha byte is not read.
 */
#include "algochain/proc/post_processing/ProcOverlayRGBA.h"

#include "proc/post_processing/HostLoop.h"

#include <algorithm>

void ProcOverlayRGBA::applyImpl(unsigned char* destination, const unsigned char* source, const float& alpha,
                                const std::size_t& count) const
{
    // At alpha 0.5 both weights are 1; below it only the source fades, above it only the
    // destination. Alpha 0.25 gives 0.5 and 1, alpha 0.75 gives 1 and 0.5.
    const double a = 2.0 * static_cast<double>(alpha);
    const float sourceWeight = static_cast<float>(std::min(1.0, a));
    const float destinationWeight = static_cast<float>(std::min(1.0, 2.0 - a));
    zv::algochain::detail::forEachElement(count, [=](std::size_t i) {
        unsigned char* d = destination + 4 * i;
        const unsigned char* s = source + 4 * i;
        // Read before d[3] is overwritten with 255 below.
        const float k = static_cast<float>(static_cast<double>(d[3] * destinationWeight) / 255.0);
        for (int c = 0; c < 3; ++c) {
            const float value = static_cast<float>(s[c]) * sourceWeight + static_cast<float>(d[c]) * k;
            // Below 0 or NaN only for an alpha outside [0, 1], which the chains refuse; clamped
            // so that the conversion stays defined.
            d[c] = value >= 255.0f ? 255 : (value > 0.0f ? static_cast<unsigned char>(value) : 0);
        }
        d[3] = 255;
    });
}
