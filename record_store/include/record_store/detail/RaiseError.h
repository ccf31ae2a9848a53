#pragma once

// The record database's log-then-raise pair: the "Storage" logger receives the located text,
// the exception carries the bare message. Internal to the library; the public query templates
// need it, hence a header here.

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <spdlog/common.h>

#include <string>
#include <string_view>

namespace zv::storage::detail {

inline constexpr const char* STORAGE_LOGGER = "Storage";

/// logText is "<source>:<line> <message>". Always throws zv::RuntimeError(message), whatever the level.
[[noreturn]] inline void raiseRuntimeError(const std::string& logText, const std::string& message,
                                           spdlog::level::level_enum level)
{
    logger::logAndThrow<RuntimeError>(STORAGE_LOGGER, logText, message, level);
}

/// The same, throwing zv::LogicError (misuse by the caller).
[[noreturn]] inline void raiseLogicError(const std::string& logText, const std::string& message,
                                         spdlog::level::level_enum level)
{
    logger::logAndThrow<LogicError>(STORAGE_LOGGER, logText, message, level);
}

/// Located by ZV_HERE: raiseRuntimeError(ZV_HERE, message).
[[noreturn]] inline void raiseRuntimeError(std::string_view source, int line, const std::string& message,
                                           spdlog::level::level_enum level = spdlog::level::err)
{
    raiseRuntimeError(logger::located(source, line, message), message, level);
}

[[noreturn]] inline void raiseLogicError(std::string_view source, int line, const std::string& message,
                                         spdlog::level::level_enum level = spdlog::level::err)
{
    raiseLogicError(logger::located(source, line, message), message, level);
}

} // namespace zv::storage::detail
