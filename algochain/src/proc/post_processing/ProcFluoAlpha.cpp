/*
 * Turns a fluorescence image into a stain's alpha plane by scaling its bytes with a factor, then
 * attaches the stain colour and the image's annotations. An image without pixel data leaves out
 * untouched.
 */
#include "algochain/proc/post_processing/ProcFluoAlpha.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

namespace zv::algochain {

void ProcFluoAlpha::applyImpl(framedata::StainAlphaPlane* out, const framedata::FluoImage* in,
                              const std::tuple<StainColor, double>& parameters) const
{
    const unsigned char* pixels = in->data();
    if (!pixels)
        return;
    const auto& [color, factor] = parameters;
    const auto& dims = in->dims();
    const std::size_t count = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
    // Left uninitialised because both branches below write all count bytes.
    auto bytes = std::make_unique_for_overwrite<unsigned char[]>(count);
    if (factor == 1.0) {
        std::copy(pixels, pixels + count, bytes.get());
    } else {
        // Bright pixels saturate: wrapping the product to its low byte would turn them dark.
        // Only 256 inputs exist, so the products are taken once per call.
        std::array<unsigned char, 256> scaled{};
        for (int value = 0; value < 256; ++value) {
            const double product = static_cast<double>(value) * factor;
            // The range is tested before the cast, which would be undefined outside a byte. With
            // factor 1.5, 100 becomes 150 and 200 saturates at 255; products below 1, negative or
            // NaN give 0.
            scaled[value] = product >= 255.0 ? 255 : (product >= 1.0 ? static_cast<unsigned char>(product) : 0);
        }
        std::transform(pixels, pixels + count, bytes.get(), [&scaled](unsigned char p) { return scaled[p]; });
    }
    const annotations::StainedVol volume(color.toHexString(), in->annotations());
    const annotations::StainedPlane plane(volume, 0);
    *out = framedata::StainAlphaPlane(dims, std::move(bytes), plane);
}

} // namespace zv::algochain
