#pragma once

// The algorithm library's one log-then-throw step: the "Algochain" logger receives the located
// text, the exception carries the message, and the underlying error's text as its cause when
// it stands over another error.

#include <logging/LogAndThrow.h>

#include <spdlog/common.h>

#include <string>
#include <string_view>

namespace zv::algochain {

/// spdlog's level for a level number (0 trace to 6 off); numbers outside that range are clamped,
/// since they would index past spdlog's level names.
spdlog::level::level_enum logLevel(int level);

/// logText is "<source>:<line> <message>"; the exception E is built from message. Always throws;
/// a failure to reach the logger propagates in place of E.
template <class E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message, int level)
{
    logger::logAndThrow<E>("Algochain", logText, message, logLevel(level));
}

/// The same at error level, located by ZV_HERE: logAndThrow<E>(ZV_HERE, message).
template <class E>
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logAndThrow<E>(logger::located(source, line, message), message, spdlog::level::err);
}

/// The same over an underlying error: E(message, cause), cause being that error's own text (the
/// GPU runtime's report, a failed step's message).
template <class E>
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message, const std::string& cause)
{
    logger::logAndThrow<E>("Algochain", logger::located(source, line, message), message, cause, spdlog::level::err);
}

} // namespace zv::algochain
