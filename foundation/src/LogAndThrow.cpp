#include "LogAndThrow.h"

#include <logging/LogAndThrow.h>

#include <stdexcept>

namespace zv {

void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logger::logAndThrow<std::runtime_error>("Foundation", logger::located(source, line, message), message,
                                            spdlog::level::err);
}

} // namespace zv
