#pragma once

// The process-wide logger facade: named loggers over one distributing sink, with the
// console, log-file and callback sinks behind it, one line pattern and per-logger levels.
//
// Any thread may log and call getLogger. init and reset belong to the main thread.
//
// Before init (or after reset) the facade initialises itself on first need: getLogger,
// writeToFile and registerLoggingHandle create the sinks exactly as init would, so that
// nothing logged before start-up is lost. The first explicit init after such an implicit
// one completes silently; only a second explicit init warns.

#include <boost/filesystem/path.hpp>
#include <spdlog/logger.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::logger {

/// The line pattern of every sink unless setPattern chose another one.
inline constexpr const char* DEFAULT_PATTERN = "%^[%Y-%m-%d %H:%M:%S.%f] [%n] [%l]\t[%t]\t%v%$";

/// Width to which logger names are padded in log lines.
inline constexpr std::size_t LOGGER_NAME_WIDTH = 12;

void init();
std::shared_ptr<spdlog::logger> getLogger(const std::string& name);
void setPattern(const std::string& pattern);
void setLevelForAllLoggers(spdlog::level::level_enum level);
void changeConsoleLevel(spdlog::level::level_enum level);

/// "trace", "debug", "info", "warning", "error" or "critical"; anything else gives no value.
std::optional<spdlog::level::level_enum> levelFromString(const std::string& text);

/// Applies a text such as "Storage=5;Tools=0"; throws std::runtime_error("invalid levelString")
/// and changes nothing when the text is not of that form.
void loadLevelsFromString(const std::string& levels);
std::string getLoggerLevelsAsString();

/// Appends every line to the file at path; returns the handle id of the new sink.
int writeToFile(const boost::filesystem::path& path);
void flush();
void clearLoggers();
void reset();

using LevelCallback = std::function<void(const std::string&, spdlog::level::level_enum)>;
using TextCallback = std::function<void(const std::string&)>;

/// Delivers every formatted line (ending in CR LF) to the callback, on the logging thread.
/// The callback must be quick and must not log through this facade.
int registerLoggingHandle(LevelCallback callback);
int registerLoggingHandle(TextCallback callback);
/// Removes a callback or log-file sink by id; std::out_of_range for an unknown id.
void unregisterLoggingHandle(int id);

/// Sends the log of a test program to "<cwd>/<name without extension>.log", headed by a banner
/// with the program arguments; the console then shows errors only.
void createTestLogFile(const std::string& name, int argc, char** argv);

/// Stem of a source file path ("a/b/FileUtils.cpp" gives "FileUtils"): the head of every message.
constexpr std::string_view sourceName(std::string_view file)
{
    const auto slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    const auto dot = file.find('.');
    return dot == std::string_view::npos ? file : file.substr(0, dot);
}

} // namespace zv::logger

/// The two arguments that fill the "{}:{} " head of every message: source name and line.
#define ZV_HERE ::zv::logger::sourceName(__FILE__), __LINE__
