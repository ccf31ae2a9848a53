#pragma once

// The analysis library's one log-then-throw step: the "Analytics" logger receives the located
// text, the exception carries the message alone.

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <string_view>

namespace zv::kelvo_analytics {

/// The logger of everything in this library.
inline constexpr const char* LOGGER_NAME = "Analytics";

/// logText is "<source>:<line> <message>"; the exception E (zv::RuntimeError, zv::OutOfRange,
/// zv::LogicError, zv::InvalidArgument) is built from message. Always throws.
template <class E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message, spdlog::level::level_enum level)
{
    zv::logger::logAndThrow<E>(LOGGER_NAME, logText, message, level);
}

/// The same at error level, located by ZV_HERE: logAndThrow<E>(ZV_HERE, message).
template <class E>
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logAndThrow<E>(zv::logger::located(source, line, message), message, spdlog::level::err);
}

/// The library's logger.
inline std::shared_ptr<spdlog::logger> analyticsLog()
{
    return zv::logger::getLogger(LOGGER_NAME);
}

} // namespace zv::kelvo_analytics
