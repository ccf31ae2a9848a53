#pragma once

// The cryptography library's one log-then-throw step: the "Crypto" logger receives the located
// text, the exception carries the message alone.

#include <logging/LogAndThrow.h>

#include <spdlog/common.h>

#include <string>
#include <string_view>

namespace zv::crypto {

/// Logs "<source>:<line> <logMessage>" at error level, then throws E built from message: the
/// log keeps OpenSSL's return value, the caller gets the plain failure. Always throws.
template <class E>
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& logMessage,
                              const std::string& message)
{
    logger::logAndThrow<E>("Crypto", logger::located(source, line, logMessage), message, spdlog::level::err);
}

} // namespace zv::crypto
