#include "logging/Guard.h"

#include "logging/Logger.h"

#include <cxxabi.h>

#include <exception>

namespace zv::logger::guard_detail {

std::string describeCurrent()
{
    try {
        throw;
    } catch (const abi::__forced_unwind&) {
        throw; // a cancelled thread must finish unwinding, or the runtime aborts the process
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return UNKNOWN_EXCEPTION;
    }
}

void logFailure(std::string_view loggerName, std::string_view source, int line, std::string_view text,
                const std::string& what)
{
    try {
        getLogger(std::string(loggerName))->error("{}:{} {}: {}", source, line, text, what);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Logging itself failed: the failure action still runs.
    }
}

} // namespace zv::logger::guard_detail
