/*
 * Binds the logging library's throwing helper to this library's logger name, error level and
 * exception type.
 */
#include "LogAndThrow.h"

#include <logging/LogAndThrow.h>
#include <zvtools/Exception.h>

namespace zv::diagnostics {

void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logger::logAndThrow<RuntimeError>("Diagnostics", logger::located(source, line, message), message,
                                      spdlog::level::err);
}

} // namespace zv::diagnostics
