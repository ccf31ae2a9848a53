/*
 * Supplies the six built-in MEMS configurations and the constructor of the search vector type.
 */
#include "definitions/microscope/CalibrationConfiguration.h"

namespace zv {

// The norm is stored as given; it is neither computed from the direction nor compared with it.
SearchVector::SearchVector(const Vec2D& direction, double norm) : direction(direction), norm(norm) {}

std::array<MemsConfiguration, 6> defaultMemsConfigurations()
{
    // Values are positional, so they depend on the order of the fields in MemsConfiguration.
    std::array<MemsConfiguration, 6> mems{};
    mems[0] = {1, 1, 1, 2500, 2500, 0.0025, 0.005, 0, 0, 0, 0, 0.04};
    mems[1] = {1, 1, -1, 2500, 2500, 0.005, 0.005, 0, 0, 0, 0, 0.005};
    mems[2] = {1, -1, 1, 2500, 2500, 0.0015, 0.0015, 0, 0, 0, 0, 0.1};
    mems[3] = {1, 1, 1, 2500, 2500, 0.001, 0.001, 0, 0, 0, 0, 0.08};
    mems[4] = {0, -1, -1, 2500, 2500, 0.001, 0.001, 0, 0, 0, 0, 0.08};
    mems[5] = {1, 1, 1, 2500, 2500, 0.001, 0.001, 0, 0, 0, 0, 0.08};
    return mems;
}

} // namespace zv
