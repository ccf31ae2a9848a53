#pragma once

// Shorthand for the records' failures: the message goes through the library's log-then-throw
// step at error level with the caller's source location.

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>

#include <string>
#include <string_view>

namespace zv::definitions::detail {

template <class E>
[[noreturn]] void fail(std::string_view source, int line, const std::string& message)
{
    logAndThrow<E>(located(source, line, message), message, spdlog::level::err);
}

} // namespace zv::definitions::detail
