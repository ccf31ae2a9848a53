#pragma once

#include <string>

/// Plain-text logging on the logger "Logging" for code that has no logger of its own.
namespace cLogger {

void LogTrace(const std::string& text);
void LogDebug(const std::string& text);
void LogMessage(const std::string& text);
void LogWarning(const std::string& text);
void LogError(const std::string& text);

} // namespace cLogger
