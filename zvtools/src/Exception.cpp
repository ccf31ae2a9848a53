/*
 * Logs the text of an exception about to be thrown, passed as an argument so that braces in it
 * aren't read as format fields.
 */
#include "zvtools/Exception.h"

#include <logging/Logger.h>

namespace zv::tools {

void logThrowText(const std::string& logText, spdlog::level::level_enum level)
{
    logger::getLogger("Tools")->log(level, "{}", logText);
}

} // namespace zv::tools
