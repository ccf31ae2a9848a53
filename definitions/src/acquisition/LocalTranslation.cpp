/*
 * Computes the steps between neighbouring tiles, in metres, from the camera geometry, the
 * requested overlap and the apodization. The axes are micrometres per hologram pixel; a zero axis
 * is replaced by a default, then both are scaled by the usable part of the hologram.
 */
#include "definitions/acquisition/LocalTranslation.h"

#include "definitions/LogAndThrow.h"
#include "definitions/algorithm/AlgorithmSettings.h"

#include <zvtools/Exception.h>

#include <fmt/format.h>

namespace zv::acquisition {

namespace {

using definitions::logAndThrow;

constexpr double MICROMETRES_PER_METRE = 1000000.0;

Size2DProperty inMetres(const Vec2D& micrometres, const std::string& name)
{
    return Size2DProperty(Distance(micrometres.x / MICROMETRES_PER_METRE),
                          Distance(micrometres.y / MICROMETRES_PER_METRE), name, std::string());
}

} // namespace

LocalTranslationVectors getLocalTranslation(Vec2D xAxis, Vec2D yAxis, double overlap, const AlgorithmSettings& settings)
{
    // The negated form also rejects NaN, for which both comparisons are false. An overlap of 1 is
    // refused because the step would be zero.
    if (!(overlap >= 0.0 && overlap < 1.0)) {
        const std::string message = fmt::format("Overlap must be between 0 and 1 - was {:f}", overlap);
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }

    const auto& data = settings.reconstructionData;
    const double hologramWidth = data.hologramDimensions().x().value();
    const double hologramHeight = data.hologramDimensions().y().value();
    const double pixelWidth = data.cameraPixelSize().width().value().count();
    const double pixelHeight = data.cameraPixelSize().height().value().count();
    const double magnification = data.magnification().value();
    const double apodization = settings.reconstructionSettings.apodization().value();

    // A zero vector asks for the default: a 5 um pixel at magnification 20 gives 0.25 um per
    // pixel.
    if (xAxis == Vec2D(0.0, 0.0))
        xAxis.x = MICROMETRES_PER_METRE * pixelWidth / magnification;
    // By default the image y axis runs towards negative stage y.
    if (yAxis == Vec2D(0.0, 0.0))
        yAxis.y = -MICROMETRES_PER_METRE * pixelHeight / magnification;

    // Apodization is taken off both sides, hence the factor 2. Overlap 0.1 and apodization 0.05
    // give 0.9 * 0.9 = 0.81, so 1000 pixels at 0.25 um make a step of 202.5 um.
    const double usableField = (1.0 - overlap) * (1.0 - 2.0 * apodization);
    return {inMetres(xAxis * usableField * hologramWidth, "local_translation_vector_x"),
            inMetres(yAxis * usableField * hologramHeight, "local_translation_vector_y")};
}

} // namespace zv::acquisition
