#include "sarnikui/FrameTime.h"

#include <cmath>

namespace zv::sarnikui {

std::int64_t toMilliseconds(double seconds)
{
    return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

} // namespace zv::sarnikui
