/*
 * Writes text to the "Definitions" logger, passed as an argument so braces in it are not parsed.
 */
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>

namespace zv::definitions {

void logText(const std::string& text, spdlog::level::level_enum level)
{
    logger::getLogger("Definitions")->log(level, "{}", text);
}

} // namespace zv::definitions
