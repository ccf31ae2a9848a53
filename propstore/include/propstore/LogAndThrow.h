#pragma once

// The one log-then-throw step of the key-value property store library.

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <spdlog/common.h>

#include <string>

namespace zv::property {

/// Logs logText (which carries the "<source>:<line> " head) on the "Properties" logger at level,
/// then throws E built from message alone.
template <class E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message, spdlog::level::level_enum level)
{
    logger::logAndThrow<E>("Properties", logText, message, level);
}

} // namespace zv::property
