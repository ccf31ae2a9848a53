#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>

#include <algorithm>

namespace zv::algochain {

void logText(const std::string& text, int level)
{
    // A level outside spdlog's range would index past its level names.
    const int known = std::clamp(level, int(spdlog::level::trace), int(spdlog::level::off));
    logger::getLogger("Algochain")->log(static_cast<spdlog::level::level_enum>(known), "{}", text);
}

} // namespace zv::algochain
