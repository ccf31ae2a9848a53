#pragma once

// The algorithm library's one log-then-throw step: the "Algochain" logger receives the located
// text, the exception carries the message alone.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace zv::algochain {

/// Writes text with "{}" at level (spdlog's 0 trace to 6 off) on the "Algochain" logger.
void logText(const std::string& text, int level);

/// logText is "<source>:<line> <message>"; the exception E is built from message. Always throws;
/// a failure to reach the logger propagates in place of E.
template <class E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message, int level)
{
    algochain::logText(logText, level);
    throw E(message);
}

/// The same at error level, located by ZV_HERE: logAndThrow<E>(ZV_HERE, message).
template <class E>
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logAndThrow<E>(fmt::format("{}:{} {}", source, line, message), message, 4);
}

} // namespace zv::algochain
