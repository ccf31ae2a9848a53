#pragma once

#include <string>
#include <string_view>

namespace zv::diagnostics {

/// The diagnostics library's one log-then-throw step: logs "<source>:<line> <message>" at error
/// level on "Diagnostics", then throws zv::RuntimeError carrying the message alone.
/// Call as logAndThrow(ZV_HERE, message).
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message);

} // namespace zv::diagnostics
