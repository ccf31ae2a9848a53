#pragma once

// The definitions library's one log-then-throw step: the "Definitions" logger receives the
// located text, the exception carries the message alone.

#include <spdlog/common.h>

#include <string>

namespace zv::definitions {

/// Writes text with "{}" at level on the "Definitions" logger.
void logText(const std::string& text, spdlog::level::level_enum level);

/// logText is "<source>:<line> <message>"; the exception E is built from message. Always throws.
template <class E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message,
                              spdlog::level::level_enum level)
{
    definitions::logText(logText, level);
    throw E(message);
}

} // namespace zv::definitions
