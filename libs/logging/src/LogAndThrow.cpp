/*
 * Puts source, line and message into one text and logs it through a literal "{}", so braces in it
 * stay.
 */
#include "logging/LogAndThrow.h"

#include "logging/Logger.h"

#include <fmt/format.h>

namespace zv::logger {

std::string located(std::string_view source, int line, std::string_view message)
{
    return fmt::format("{}:{} {}", source, line, message);
}

void logText(const std::string& loggerName, const std::string& text, spdlog::level::level_enum level)
{
    getLogger(loggerName)->log(level, "{}", text);
}

} // namespace zv::logger
