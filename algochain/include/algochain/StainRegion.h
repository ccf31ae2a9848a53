#pragma once

/// The rectangle of a digital stain in the (refractive index, gradient norm) plane; both ranges
/// are closed.
struct StainRegion
{
    /// All four bounds exactly equal; a NaN bound is never equal.
    bool operator==(const StainRegion& other) const;
    /// Lexicographic over (indexMin, indexMax, gradNormMin, gradNormMax); a NaN bound stops the
    /// comparison there with false.
    bool operator<(const StainRegion& other) const;

    double indexMin = 0.0;
    double indexMax = 0.0;
    double gradNormMin = 0.0;
    double gradNormMax = 0.0;
};
