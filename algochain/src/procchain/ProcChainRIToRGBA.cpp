/*
 * Colours a refractive-index volume through a 256-entry colour map. The values are normalised over
 * a given or annotated range, colorIndex turns each into a table entry, and the packed opaque
 * colours form a new volume with the same dimensions and annotations derived from the input's.
 */
#include "algochain/procchain/ProcChainRIToRGBA.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/numeric/ProcNormalize.h"

#include <logging/Logger.h>
#include <zvtools/ColorMap.h>
#include <zvtools/Exception.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <memory>

namespace zv::algochain {

namespace {

/// The colour-map entry of a value normalised to 0 ... 1: non-numbers take entry 0.
inline unsigned char colorIndex(float normalised)
{
    const float scaled = normalised * 256.0f;
    // Checked before the cast, as converting a NaN or an out-of-range float to unsigned char is
    // undefined. Infinities of either sign also take entry 0.
    if (!std::isfinite(scaled) || scaled <= 0.0f)
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<unsigned char>(scaled);
}

framedata::StainedRIVol colour(const parameters::RiToRgba& param, const framedata::RIVol& volume)
{
    // Tested before the data, so a missing map throws even for an empty volume.
    if (!param.colorMap)
        logAndThrow<LogicError>(ZV_HERE, "RI colouring: no colour map");
    if (!volume.data())
        return framedata::StainedRIVol();
    const auto& record = volume.annotations();
    const auto& dims = volume.dims();
    std::size_t n = 1;
    for (int extent : dims)
        n *= extent > 0 ? static_cast<std::size_t>(extent) : 0;
    // A range given by the caller takes precedence over the volume's annotated one. With 1.25 to
    // 1.5, a value of 1.375 normalises to 0.5 and takes entry 128.
    const double lo = param.riRange ? param.riRange->first : static_cast<double>(record.minRIValue().value());
    const double hi = param.riRange ? param.riRange->second : static_cast<double>(record.maxRIValue().value());

    const auto normalised = std::make_unique_for_overwrite<float[]>(n);
    ProcNormalize<float>().apply(normalised.get(), volume.data(), n, 0.0f, 1.0f, static_cast<float>(lo),
                                 static_cast<float>(hi), false);
    // The 256 opaque colours once, as the four bytes of one element each.
    std::array<unsigned int, 256> colours{};
    for (int index = 0; index < 256; ++index) {
        const auto rgb = param.colorMap->transfer(static_cast<unsigned char>(index));
        // Copying bytes rather than shifting keeps red, green, blue, alpha in that memory order on
        // any byte order.
        const std::array<unsigned char, 4> bytes{rgb[0], rgb[1], rgb[2], 255};
        std::memcpy(&colours[static_cast<std::size_t>(index)], bytes.data(), 4);
    }
    auto rgba = std::make_unique_for_overwrite<unsigned int[]>(n);
    // Each iteration writes only its own element, so the loop can be split freely; below 65536
    // voxels it stays on one thread.
    const long long count = static_cast<long long>(n);
#pragma omp parallel for schedule(static) if (count >= (1 << 16))
    for (long long i = 0; i < count; ++i)
        rgba[i] = colours[colorIndex(normalised[i])];

    const auto& voxel = record.voxelSize();
    // The output keeps the annotated minimum and maximum, even when riRange chose the colours.
    const annotations::VolumeAnnotations output(
        annotations::VolumeAnnotations::VoxelSize(voxel.width().value(), voxel.height().value(), voxel.depth().value()),
        record.depth().value(), record.minRIValue().value(), record.maxRIValue().value(), 0.0, 0.0, record);
    return framedata::StainedRIVol(dims, std::move(rgba), output);
}

} // namespace

ProcChainRIToRGBA::ProcChainRIToRGBA()
{
    init(configure());
}

ProcChainRIToRGBA::~ProcChainRIToRGBA() = default;

ProcChainRIToRGBA::Body ProcChainRIToRGBA::configure()
{
    return [](const parameters::RiToRgba& param, framedata::RIVol volume) { return colour(param, volume); };
}

} // namespace zv::algochain
