#pragma once

// The update library's one log-then-throw step: the "Update" logger receives the location text,
// the exception carries the message alone.

#include <zvtools/UpdateFailedException.h>

#include <spdlog/common.h>

#include <string>
#include <string_view>

namespace zv::update {

/// The logger of everything in this library.
inline constexpr const char* LOGGER_NAME = "Update";

/// Logs locationText (the source file name, ":", the line, a space and the message) with the
/// format "{}" at level, then throws UpdateFailedException with message. Always throws.
[[noreturn]] void logAndThrow(const std::string& locationText, const std::string& message,
                              spdlog::level::level_enum level);

/// The same at error level, located by ZV_HERE: logAndThrow(ZV_HERE, message).
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message);

} // namespace zv::update
