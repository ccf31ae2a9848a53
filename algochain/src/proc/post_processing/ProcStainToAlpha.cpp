#include "algochain/proc/post_processing/ProcStainToAlpha.h"

#include "proc/post_processing/HostLoop.h"

#include <cstdint>
#include <cstring>

void ProcStainToAlpha::applyImpl(unsigned char* out, const float2* in, const Stainwise& stain,
                                 const std::size_t& count) const
{
    if (count == 0)
        return;
    if (!stain.isVisible) {
        std::memset(out, 0, count);
        return;
    }
    const StainRegion region = stain.stainRegion;
    const double hardness = stain.hardness;
    const double alpha = stain.alpha;
    zv::algochain::detail::forEachElement(count, [&](std::size_t i) {
        const double index = computeLinearStrength(in[i].x, region.indexMin, region.indexMax, hardness);
        if (index == 0.0) {
            out[i] = 0; // what the product gives for any gradient and alpha, NaN and infinite included
            return;
        }
        const double gradient = computeLinearStrength(in[i].y, region.gradNormMin, region.gradNormMax, hardness);
        const double value = index * gradient * alpha * 255.9;
        if (value >= 255.0) {
            out[i] = 255;
        } else if (value > -2147483648.0) {
            // A negative alpha (outside its range) stores the low byte of the truncated value.
            out[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
        } else {
            out[i] = 0; // NaN or beyond the 32-bit range: no defined conversion
        }
    });
}

double ProcStainToAlpha::computeLinearStrength(const float& value, const double& low, const double& high,
                                               const double& hardness) const
{
    const double v = value;
    // Written as "not inside" so that a NaN, which no range holds, gets no strength either.
    if (!(low <= v && v <= high))
        return 0.0;
    const double ramp = (high - low) * 0.5 * (1.0 - hardness);
    if (v < low + ramp)
        return (v - low) / ramp;
    if (v > high - ramp)
        return (high - v) / ramp;
    return 1.0;
}
