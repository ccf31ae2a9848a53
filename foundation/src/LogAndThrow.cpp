#include "LogAndThrow.h"

#include <logging/Logger.h>

#include <stdexcept>

namespace zv {

void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logger::getLogger("Foundation")->error("{}:{} {}", source, line, message);
    throw std::runtime_error(message);
}

} // namespace zv
