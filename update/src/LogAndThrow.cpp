#include "update/LogAndThrow.h"

#include <logging/LogAndThrow.h>

namespace zv::update {

void logAndThrow(const std::string& locationText, const std::string& message, spdlog::level::level_enum level)
{
    logger::logAndThrow<UpdateFailedException>(LOGGER_NAME, locationText, message, level);
}

void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logAndThrow(logger::located(source, line, message), message, spdlog::level::err);
}

} // namespace zv::update
