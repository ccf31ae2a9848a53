#pragma once

/// The rectangle of a digital stain in the (refractive index, gradient norm) plane; both ranges
/// are closed.
struct StainRegion
{
    double indexMin = 0.0;
    double indexMax = 0.0;
    double gradNormMin = 0.0;
    double gradNormMax = 0.0;
};
