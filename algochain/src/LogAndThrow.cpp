/*
 * Turns an int into a spdlog level, clamped so that -1 gives trace and 99 gives off.
 */
#include "algochain/LogAndThrow.h"

#include <algorithm>

namespace zv::algochain {

spdlog::level::level_enum logLevel(int level)
{
    return static_cast<spdlog::level::level_enum>(
        std::clamp(level, int(spdlog::level::trace), int(spdlog::level::off)));
}

} // namespace zv::algochain
