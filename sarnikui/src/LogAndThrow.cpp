#include "sarnikui/LogAndThrow.h"

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::sarnikui {

std::shared_ptr<spdlog::logger> sarnikuiLogger()
{
    return logger::getLogger(LOGGER_NAME);
}

void throwLoggedLogicError(const std::string& logMessage, const std::string& what, int level)
{
    logger::logAndThrow<LogicError>(LOGGER_NAME, logMessage, what, static_cast<spdlog::level::level_enum>(level));
}

} // namespace zv::sarnikui
