#pragma once

// The log-then-throw step shared by every library's own helper: each library binds it to its
// logger and its exception types in a few lines, so that the logged line and the thrown text
// are built the same way everywhere.

#include <spdlog/common.h>

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

namespace zv::logger {

/// "<source>:<line> <message>", the text a helper logs. Call as located(ZV_HERE, message).
std::string located(std::string_view source, int line, std::string_view message);

/// Writes text with the format "{}" at level on the named logger.
void logText(const std::string& loggerName, const std::string& text, spdlog::level::level_enum level);

/// Logs logText on the named logger at level, then throws E built from message alone. Always
/// throws, whatever the level.
template <class E>
[[noreturn]] void logAndThrow(const std::string& loggerName, const std::string& logText, const std::string& message,
                              spdlog::level::level_enum level)
{
    static_assert(std::is_base_of_v<std::exception, E>, "a log-then-throw helper throws standard exceptions");
    logger::logText(loggerName, logText, level);
    throw E(message);
}

/// The same for an error raised over another one: E is built from message and cause, the
/// underlying error's own text (SQLite's message, a device's reply), which it keeps apart from
/// its message.
template <class E>
[[noreturn]] void logAndThrow(const std::string& loggerName, const std::string& logText, const std::string& message,
                              const std::string& cause, spdlog::level::level_enum level)
{
    static_assert(std::is_base_of_v<std::exception, E>, "a log-then-throw helper throws standard exceptions");
    logger::logText(loggerName, logText, level);
    throw E(message, cause);
}

} // namespace zv::logger
