#include "LogAndThrow.h"

#include "VolCodecLog.h"

#include <zvtools/Exception.h>

namespace volcodec {

void logAndThrow(const std::string& located, const std::string& message, spdlog::level::level_enum level)
{
    logger()->log(level, "{}", located);
    throw zv::LogicError(message);
}

} // namespace volcodec
