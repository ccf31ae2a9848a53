#include "logging/CLogger.h"

#include "logging/Logger.h"

namespace cLogger {
namespace {

// Looked up on every call (a map lookup): these functions serve rare error paths, and a held
// logger would outlive a logger reset.
std::shared_ptr<spdlog::logger> log()
{
    return zv::logger::getLogger("Logging");
}

} // namespace

void LogTrace(const std::string& text)
{
    log()->trace("{}:{} {}", ZV_HERE, text);
}

void LogDebug(const std::string& text)
{
    log()->debug("{}:{} {}", ZV_HERE, text);
}

void LogMessage(const std::string& text)
{
    log()->info("{}:{} {}", ZV_HERE, text);
}

void LogWarning(const std::string& text)
{
    log()->warn("{}:{} {}", ZV_HERE, text);
}

void LogError(const std::string& text)
{
    log()->error("{}:{} {}", ZV_HERE, text);
}

} // namespace cLogger
