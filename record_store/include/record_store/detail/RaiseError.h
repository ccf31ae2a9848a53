#pragma once

// The record database's log-then-raise helpers: the "Storage" logger receives the located text,
// the exception carries the bare message, and SQLite's own text, where there is one, as its
// cause. Internal to the library; the public query templates need it, hence a header here.

#include "record_store/SqliteError.h"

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

/// The same with the underlying error's text (SQLite's message) kept as the exception's cause.
[[noreturn]] inline void raiseRuntimeError(std::string_view source, int line, const std::string& message,
                                           const std::string& cause)
{
    logger::logAndThrow<RuntimeError>(STORAGE_LOGGER, logger::located(source, line, message), message, cause,
                                      spdlog::level::err);
}

/// SqliteError(statement, cause) for a statement SQLite refused; logText (located) tells what failed.
[[noreturn]] inline void raiseSqliteError(std::string_view source, int line, const std::string& logText,
                                          const std::string& statement, const std::string& cause)
{
    logger::logAndThrow<SqliteError>(STORAGE_LOGGER, logger::located(source, line, logText), statement, cause,
                                     spdlog::level::err);
}

/// A standard exception E(message) for what is neither a runtime nor a logic error of ours.
template <class E>
[[noreturn]] void raise(std::string_view source, int line, const std::string& message)
{
    logger::logAndThrow<E>(STORAGE_LOGGER, logger::located(source, line, message), message, spdlog::level::err);
}

} // namespace zv::storage::detail
