/*
 * Adds one stain colour to an RGBA image in place, weighting each element by a separate alpha
 * plane. The resulting alpha is the larger of the old and the new one.
 */
#include "algochain/proc/post_processing/ProcComposeRGBA.h"

#include "proc/post_processing/HostLoop.h"

#include <algorithm>

void ProcComposeRGBA::applyImpl(unsigned char* rgba, const unsigned char* alpha,
                                const std::array<unsigned char, 3>& color, const std::size_t& count) const
{
    const unsigned red = color[0];
    const unsigned green = color[1];
    const unsigned blue = color[2];
    zv::algochain::detail::forEachElement(count, [=](std::size_t i) {
        const unsigned a = alpha[i];
        if (a == 0)
            return; // weights 256 and 0: the element keeps its four bytes
        unsigned char* element = rgba + 4 * i;
        const unsigned b = element[3];
        // Not zero, since a is not, so the divisions hold. With a = 64 and b = 192 the weights are
        // 85 and 256, and channel 100 with stain 200 becomes 42600 >> 8 = 166. Equal alphas give
        // 256 twice, a plain sum capped at 255.
        const unsigned m = std::max(a, b);
        const unsigned oldWeight = (b * 256u) / m;
        const unsigned newWeight = (a * 256u) / m;
        const auto blend = [&](unsigned char& channel, unsigned stain) {
            const unsigned v = (oldWeight * channel + newWeight * stain) >> 8;
            channel = static_cast<unsigned char>(std::min(v, 255u));
        };
        blend(element[0], red);
        blend(element[1], green);
        blend(element[2], blue);
        element[3] = static_cast<unsigned char>(m);
    });
}
