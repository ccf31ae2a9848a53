#pragma once

// The frame-store library's one log-then-throw step: the "FrameStore" logger receives the
// located text, the exception carries the message alone.

#include <spdlog/common.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace zv::framedata {

/// Writes text with "{}" at level on the "FrameStore" logger.
void logText(const std::string& text, spdlog::level::level_enum level);

/// logText is "<source>:<line> <message>"; the exception E is built from message. Always throws.
template <class E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message,
                              spdlog::level::level_enum level)
{
    framedata::logText(logText, level);
    throw E(message);
}

/// The same at error level, located by ZV_HERE: logAndThrow<E>(ZV_HERE, message).
template <class E>
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logAndThrow<E>(fmt::format("{}:{} {}", source, line, message), message, spdlog::level::err);
}

} // namespace zv::framedata
