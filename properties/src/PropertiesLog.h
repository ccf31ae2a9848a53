#pragma once

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <string>

namespace zv::properties {

/// The library's one log-then-throw step: logs the text (source, line and message) at error level
/// on "Properties", then throws E built from the message alone.
template <typename E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message)
{
    logger::logAndThrow<E>("Properties", logText, message, spdlog::level::err);
}

} // namespace zv::properties
