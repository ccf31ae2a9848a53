#include "logging/Guard.h"

#include "logging/Logger.h"

#include <exception>

namespace zv::logger::guard_detail {

namespace {

// The unwinding of a cancelled thread (and any exception not thrown by C++) is the one current
// exception that std::current_exception cannot hold. It must go on, or the runtime aborts the
// process. (Catching it by its type binds a reference to no object.)
bool isForeignUnwind()
{
    return !std::current_exception();
}

} // namespace

std::string describeCurrent()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        if (isForeignUnwind())
            throw;
        return UNKNOWN_EXCEPTION;
    }
}

void logFailure(std::string_view loggerName, std::string_view source, int line, std::string_view text,
                const std::string& what)
{
    try {
        getLogger(std::string(loggerName))->error("{}:{} {}: {}", source, line, text, what);
    } catch (...) {
        if (isForeignUnwind())
            throw;
        // Logging itself failed: the failure action still runs.
    }
}

} // namespace zv::logger::guard_detail
