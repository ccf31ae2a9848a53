/*
 * Writes a finished text to the FrameStore logger at the level given.
 */
#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>

namespace zv::framedata {

void logText(const std::string& text, spdlog::level::level_enum level)
{
    // The text is an argument, not the format, so braces in it are printed literally.
    logger::getLogger("FrameStore")->log(level, "{}", text);
}

} // namespace zv::framedata
