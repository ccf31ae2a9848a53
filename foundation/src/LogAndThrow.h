#pragma once

#include <string>
#include <string_view>

namespace zv {

/// The foundation library's one log-then-throw step: logs "<source>:<line> <message>" at error
/// level on "Foundation", then throws std::runtime_error carrying the message alone.
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message);

} // namespace zv
