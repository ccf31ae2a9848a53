#pragma once

namespace zv {

/// Which implementation the best-focus finder and volume-generator factories build. Other
/// values are representable and make the factories return nothing.
enum class VolumeGeneratorType : int
{
    CPU = 0,
    GPU = 1,
    Test = 2,
};

} // namespace zv
