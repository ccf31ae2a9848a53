#pragma once

#include <properties/composite_types/Size2DProperty.h>

#include <zvmath/Vec2D.h>

namespace zv {
struct AlgorithmSettings;
}

namespace zv::acquisition {

/// The stage displacement from one grid-scan tile to the next column (vectorX, named
/// "local_translation_vector_x") and to the next row (vectorY, "local_translation_vector_y"),
/// in metres.
struct LocalTranslationVectors
{
    Size2DProperty vectorX;
    Size2DProperty vectorY;
};

/// The tile steps for an overlap in [0, 1), from the stage axes (micrometres of travel per camera
/// pixel; a zero axis is derived from the pixel size and magnification) and the usable field of
/// the reconstruction. zv::RuntimeError for an overlap outside [0, 1).
LocalTranslationVectors getLocalTranslation(Vec2D xAxis, Vec2D yAxis, double overlap,
                                            const AlgorithmSettings& settings);

} // namespace zv::acquisition
