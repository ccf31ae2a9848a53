#pragma once

// The acquisition window library's one log-then-throw step and its logger: the "Sarnikui" logger
// receives the located text, the zv::LogicError carries the message alone.

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace zv::sarnikui {

inline constexpr const char* LOGGER_NAME = "Sarnikui";

/// The logger of everything in this library.
std::shared_ptr<spdlog::logger> sarnikuiLogger();

/// Logs logMessage ("<source>:<line> <text>") at the spdlog level (4 = error), then throws
/// zv::LogicError(what). Always throws.
[[noreturn]] void throwLoggedLogicError(const std::string& logMessage, const std::string& what, int level);

} // namespace zv::sarnikui
