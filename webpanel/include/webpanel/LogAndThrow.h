#pragma once

// The web user interface library's one log-then-throw step: the "Webpanel" logger receives the
// located text, the exception carries the message alone.

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <string_view>

namespace zv::webpanel {

/// The logger of everything in this library.
inline constexpr const char* LOGGER_NAME = "Webpanel";

/// logText is "<source>:<line> <message>"; the exception E (zv::RuntimeError, zv::LogicError)
/// is built from message. Always throws, whatever the level.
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
inline std::shared_ptr<spdlog::logger> webpanelLog()
{
    return zv::logger::getLogger(LOGGER_NAME);
}

} // namespace zv::webpanel
