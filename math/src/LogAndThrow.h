#pragma once

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <string>
#include <string_view>

namespace zv::math {

// The maths library's one log-then-throw step: logs "<source>:<line> <message>" at error
// level on "Math", then throws E with the message alone. Call as
// logAndThrow<RuntimeError>(ZV_HERE, message).
template <class E>
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logger::logAndThrow<E>("Math", logger::located(source, line, message), message, spdlog::level::err);
}

} // namespace zv::math
