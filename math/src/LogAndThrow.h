#pragma once

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace zv::math {

// The maths library's one log-then-throw step: logs "<source>:<line> <message>" at error
// level on "Math", then throws E with the message alone. Call as
// logAndThrow<RuntimeError>(ZV_HERE, message).
template <class E>
[[noreturn]] void logAndThrow(std::string_view source, int line, const std::string& message)
{
    static_assert(std::is_base_of_v<Exception, E>, "the maths library throws the tools exception family");
    logger::getLogger("Math")->error("{}", fmt::format("{}:{} {}", source, line, message));
    throw E(message);
}

} // namespace zv::math
