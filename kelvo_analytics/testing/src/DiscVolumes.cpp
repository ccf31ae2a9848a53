#include "kelvo_analytics/testing/DiscVolumes.h"

#include <cmath>

namespace zv::kelvo_analytics::testing {

float discVoxel(const Location& location, int cycle, int row, int column)
{
    const int seed = location.quickID() + cycle;
    const int count = 1 + seed % 4;
    const double radius = 4.0 + (seed % 3) * 2.0;
    for (int i = 0; i < count; ++i) {
        const double cy = 12.0 + 40.0 * (i / 2), cx = 12.0 + 40.0 * (i % 2);
        if (std::hypot(row - cy, column - cx) <= radius)
            return 1.38f;
    }
    return 1.33f;
}

} // namespace zv::kelvo_analytics::testing
