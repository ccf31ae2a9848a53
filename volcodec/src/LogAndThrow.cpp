/*
 * Forwards to the shared logging helper, choosing the "VolCodec" logger and zv::LogicError as the
 * exception type.
 */
#include "LogAndThrow.h"

#include <logging/LogAndThrow.h>
#include <zvtools/Exception.h>

namespace volcodec {

void logAndThrow(const std::string& located, const std::string& message, spdlog::level::level_enum level)
{
    zv::logger::logAndThrow<zv::LogicError>("VolCodec", located, message, level);
}

} // namespace volcodec
