#pragma once

// The system library's one log-then-throw step: the "System" logger receives the located text,
// the exception carries the message alone.

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <string_view>

namespace zv::system {

/// The logger of everything in this library.
inline constexpr const char* LOGGER_NAME = "System";

/// logText is "<source>:<line> <message>"; the exception E is built from message. Always throws.
template <class E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message, spdlog::level::level_enum level)
{
    logger::logAndThrow<E>(LOGGER_NAME, logText, message, level);
}

/// The same at error level, located by ZV_HERE: logAndThrow<E>(ZV_HERE, message).
template <class E>
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logAndThrow<E>(logger::located(source, line, message), message, spdlog::level::err);
}

/// The library's logger.
inline std::shared_ptr<spdlog::logger> systemLog()
{
    return logger::getLogger(LOGGER_NAME);
}

} // namespace zv::system
