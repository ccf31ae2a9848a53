/*
 * Logs a refused line fit at error level, then throws RuntimeError with the message.
 */
#include "zvmath/LinearRegression.h"

#include "LogAndThrow.h"

namespace zv::math {

void refuseLinearFit(const char* source, int line, const std::string& message)
{
    logAndThrow<RuntimeError>(logger::sourceName(source), line, message);
}

} // namespace zv::math
