#include "LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::diagnostics {

void logAndThrow(std::string_view source, int line, const std::string& message)
{
    logger::getLogger("Diagnostics")->error("{}:{} {}", source, line, message);
    throw RuntimeError(message);
}

} // namespace zv::diagnostics
