#pragma once

// The state of a 3D view that travels from the view through the export wizard into the export's
// own renderer: cutting plane, camera, visibility switches, colour map and opacity density.

#include <array>

class vtkCamera;

namespace zv {
struct ColorMap;
} // namespace zv

namespace zv::Rendering {

/// A plain value, copied freely. Neither pointer is owned: whoever holds a copy relies on the
/// camera and the colour map outliving it. A value-initialised record is all zeros.
struct RenderingParams
{
    /// Cutting plane: origin x, y, z in normalised volume coordinates (-1 the low face, 0 the
    /// centre, +1 the high face of each axis), then the normal x, y, z (any length).
    std::array<double, 6> planeParams = {};
    /// The camera whose state a scene takes over.
    vtkCamera* camera = nullptr;
    /// Box outline and cut contour visible.
    bool showAxes = false;
    /// Time caption and cube axes visible.
    bool showText = false;
    /// The colour map last given to the refractive-index renderer (a long-lived shared instance).
    const ColorMap* colorMap = nullptr;
    /// Steepness of the refractive-index opacity ramp; the stained renderer ignores it.
    double riDensity = 0.0;
};

} // namespace zv::Rendering
