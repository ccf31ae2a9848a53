#pragma once

// The definitions library's one log-then-throw step: the "Definitions" logger receives the
// located text, the exception carries the message alone.

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <spdlog/common.h>

#include <string>

namespace zv::definitions {

/// logText is "<source>:<line> <message>" (logger::located(ZV_HERE, message)); the exception E
/// is built from message. Always throws.
template <class E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message, spdlog::level::level_enum level)
{
    logger::logAndThrow<E>("Definitions", logText, message, level);
}

} // namespace zv::definitions
