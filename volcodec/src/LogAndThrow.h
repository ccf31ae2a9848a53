#pragma once

// The library's one log-then-throw step, for programming and usage errors (file errors are
// VBException codes and are thrown without this step).

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <spdlog/common.h>

#include <string>

namespace volcodec {

/// Logs the located text ("<source>:<line> <message>") on "VolCodec" at level with "{}", then
/// throws zv::LogicError carrying the plain message.
[[noreturn]] void logAndThrow(const std::string& located, const std::string& message, spdlog::level::level_enum level);

} // namespace volcodec
