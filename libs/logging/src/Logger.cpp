/*
 * Hands out named spdlog loggers that share one distributing sink, which offers each record to the
 * console, log-file and callback sinks behind it. The state lives in one Facade: the loggers under
 * registryMutex, the sinks, pattern and handle ids under sinkMutex. A helper whose name ends in
 * Locked expects its caller to hold the mutex of the state it uses. A log call itself goes
 * straight from logger to sinks and takes neither mutex.
 */
#include "logging/Logger.h"

#include "logging/FuncSink.h"

#include <spdlog/spdlog.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>

namespace zv::logger {
namespace {

using DistSink = spdlog::sinks::dist_sink_mt;

// Lock order: registryMutex before sinkMutex, never the other way round.
struct Facade
{
    std::mutex registryMutex;
    // Keyed by the name as asked for; the logger itself carries the padded name.
    std::map<std::string, std::shared_ptr<spdlog::logger>> registry;
    std::atomic<int> defaultLevel{spdlog::level::debug};

    std::mutex sinkMutex;
    std::string pattern;
    std::shared_ptr<DistSink> dist;
    std::shared_ptr<spdlog::sinks::sink> console;
    std::map<int, std::shared_ptr<spdlog::sinks::sink>> handles;
    bool explicitlyInitialised = false;
};

Facade& facade()
{
    static Facade* instance = new Facade; // never destroyed: loggers may log during static destruction
    return *instance;
}

std::unique_ptr<spdlog::formatter> makeFormatter(const std::string& pattern)
{
    return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, "\r\n");
}

// Builds the distributing and console sinks; the caller holds sinkMutex.
void createSinksLocked(Facade& f)
{
    f.dist = std::make_shared<DistSink>();
    // The console always colours by level through ANSI sequences here, and only when stderr is
    // a terminal; there are no console text attributes to choose instead.
    f.console = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
    f.console->set_level(spdlog::level::warn);
    f.dist->add_sink(f.console);
    if (f.pattern.empty())
        f.pattern = DEFAULT_PATTERN;
    // Comes after add_sink, since the distributing sink copies its formatter to the sinks it holds
    // at that moment.
    f.dist->set_formatter(makeFormatter(f.pattern));
}

std::shared_ptr<DistSink> ensureSinksLocked(Facade& f)
{
    if (!f.dist)
        createSinksLocked(f);
    return f.dist;
}

int addHandleSinkLocked(Facade& f, std::shared_ptr<spdlog::sinks::sink> sink)
{
    // A sink added later does not inherit that formatter, so it gets its own before any record can
    // reach it.
    sink->set_formatter(makeFormatter(f.pattern));
    f.dist->add_sink(sink);
    // One above the greatest id in use. An id can come back: with 0 and 1 held the next is 2, but
    // after 1 is removed it is 1 again.
    const int id = f.handles.empty() ? 0 : f.handles.rbegin()->first + 1;
    f.handles.emplace(id, std::move(sink));
    return id;
}

std::string paddedName(const std::string& name)
{
    std::string padded = name;
    if (padded.size() < LOGGER_NAME_WIDTH)
        padded.resize(LOGGER_NAME_WIDTH, ' ');
    return padded;
}

void setLevelForAllLoggersLocked(Facade& f, spdlog::level::level_enum level)
{
    f.defaultLevel = level;
    for (auto& [name, logger] : f.registry)
        logger->set_level(level);
}

// Looks in the registry, then in spdlog's own, and creates a logger last. The caller holds
// registryMutex; sinkMutex is taken inside, which keeps the lock order. A logger found in spdlog's
// registry keeps the sinks and level it has.
std::shared_ptr<spdlog::logger> getLoggerLocked(Facade& f, const std::string& name)
{
    if (auto it = f.registry.find(name); it != f.registry.end())
        return it->second;
    const std::string padded = paddedName(name);
    auto logger = spdlog::get(padded);
    if (!logger) {
        std::shared_ptr<DistSink> dist;
        {
            std::lock_guard sinkLock(f.sinkMutex);
            dist = ensureSinksLocked(f);
        }
        logger = std::make_shared<spdlog::logger>(padded, dist);
        // Every line reaches the log file as it is written: a log read beside the window (or
        // after a hard end) is never minutes behind. A flush is one write of the line's bytes.
        logger->flush_on(spdlog::level::trace);
        logger->set_level(static_cast<spdlog::level::level_enum>(f.defaultLevel.load()));
    }
    f.registry.emplace(name, logger);
    return logger;
}

} // namespace

void init()
{
    auto& f = facade();
    bool again = false;
    {
        std::lock_guard lock(f.sinkMutex);
        if (f.dist && f.explicitlyInitialised)
            again = true;
        else
            ensureSinksLocked(f);
        f.explicitlyInitialised = true;
    }
    // Logged after sinkMutex is released: getLogger may lock sinkMutex itself to create the
    // logger, and would then wait for its own thread.
    if (again)
        getLogger("spdlog")->warn("logger::init() is not supposed to be called more than once");
}

std::shared_ptr<spdlog::logger> getLogger(const std::string& name)
{
    auto& f = facade();
    std::lock_guard lock(f.registryMutex);
    return getLoggerLocked(f, name);
}

void setPattern(const std::string& pattern)
{
    auto& f = facade();
    std::lock_guard lock(f.sinkMutex);
    f.pattern = pattern;
    if (f.dist)
        f.dist->set_formatter(makeFormatter(pattern));
}

void setLevelForAllLoggers(spdlog::level::level_enum level)
{
    auto& f = facade();
    std::lock_guard lock(f.registryMutex);
    setLevelForAllLoggersLocked(f, level);
}

void changeConsoleLevel(spdlog::level::level_enum level)
{
    auto& f = facade();
    std::lock_guard lock(f.sinkMutex);
    if (f.console)
        f.console->set_level(level);
}

std::optional<spdlog::level::level_enum> levelFromString(const std::string& text)
{
    // The names as the %l field of the pattern writes them, matched exactly: "warning" is known,
    // "warn" is not.
    static const std::map<std::string, spdlog::level::level_enum, std::less<>> levels{
        {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warning", spdlog::level::warn}, {"error", spdlog::level::err},   {"critical", spdlog::level::critical}};
    if (auto it = levels.find(text); it != levels.end())
        return it->second;
    return std::nullopt;
}

void loadLevelsFromString(const std::string& levels)
{
    // At least one pair is needed, so an empty text is refused. The digits 0 to 6 are spdlog's
    // levels from trace to off.
    static const std::regex form(R"((\w+=[0-6])(;\w+=[0-6])*)");
    if (!std::regex_match(levels, form))
        throw std::runtime_error("invalid levelString");

    auto& f = facade();
    std::lock_guard lock(f.registryMutex);
    // Loggers the text does not name end up at debug, as do those created later.
    setLevelForAllLoggersLocked(f, spdlog::level::debug);
    std::size_t start = 0;
    // For "Storage=5;Tools=0" the first pass has end 9 and sets Storage to critical. The second
    // finds no ';', takes end 17, sets Tools to trace and moves start to 18, past the size, which
    // ends the loop.
    while (start <= levels.size()) {
        const auto end = std::min(levels.find(';', start), levels.size());
        const auto pair = std::string_view(levels).substr(start, end - start);
        const auto eq = pair.find('=');
        const auto level = static_cast<spdlog::level::level_enum>(pair[eq + 1] - '0');
        getLoggerLocked(f, std::string(pair.substr(0, eq)))->set_level(level);
        start = end + 1;
    }
}

std::string getLoggerLevelsAsString()
{
    auto& f = facade();
    std::lock_guard lock(f.registryMutex);
    std::string text;
    for (const auto& [name, logger] : f.registry) {
        if (!text.empty())
            text += ';';
        text += name;
        text += '=';
        text += std::to_string(static_cast<int>(logger->level()));
    }
    return text;
}

int writeToFile(const boost::filesystem::path& path)
{
    auto& f = facade();
    std::lock_guard lock(f.sinkMutex);
    ensureSinksLocked(f);
    // Appends: an existing log is never truncated.
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
    return addHandleSinkLocked(f, std::move(sink));
}

// Flushes through the loggers, then the distributing sink itself, which covers an empty registry.
// The pointer is copied so that the sink is flushed without holding sinkMutex.
void flush()
{
    auto& f = facade();
    {
        std::lock_guard lock(f.registryMutex);
        for (auto& [name, logger] : f.registry)
            logger->flush();
    }
    std::shared_ptr<DistSink> dist;
    {
        std::lock_guard lock(f.sinkMutex);
        dist = f.dist;
    }
    if (dist)
        dist->flush();
}

void clearLoggers()
{
    auto& f = facade();
    std::lock_guard lock(f.registryMutex);
    f.registry.clear();
}

// Returns the facade to its state before init, except for the default level, which stays. A logger
// still held elsewhere keeps the old distributing sink alive and goes on writing to it. The two
// mutexes are taken one after the other, never nested, and handle ids start at 0 again.
void reset()
{
    auto& f = facade();
    clearLoggers();
    {
        std::lock_guard lock(f.sinkMutex);
        f.pattern.clear();
        f.console.reset();
        f.dist.reset();
        f.handles.clear();
        f.explicitlyInitialised = false;
    }
    spdlog::drop_all();
}

int registerLoggingHandle(LevelCallback callback)
{
    auto& f = facade();
    std::lock_guard lock(f.sinkMutex);
    ensureSinksLocked(f);
    return addHandleSinkLocked(f, std::make_shared<FuncSink>(callback));
}

int registerLoggingHandle(TextCallback callback)
{
    return registerLoggingHandle(LevelCallback(
        [callback = std::move(callback)](const std::string& text, spdlog::level::level_enum) { callback(text); }));
}

void unregisterLoggingHandle(int id)
{
    auto& f = facade();
    std::lock_guard lock(f.sinkMutex);
    const auto it = f.handles.find(id);
    if (it == f.handles.end())
        throw std::out_of_range("unknown logging handle " + std::to_string(id));
    // Waits for a record being delivered, because the distributing sink holds its own mutex
    // meanwhile; once this returns, the callback is no longer running. A callback must therefore
    // not unregister itself.
    if (f.dist)
        f.dist->remove_sink(it->second);
    f.handles.erase(it);
}

void createTestLogFile(const std::string& name, int argc, char** argv)
{
    {
        // The sinks must exist first, or changeConsoleLevel below would find no console and change
        // nothing.
        auto& f = facade();
        std::lock_guard lock(f.sinkMutex);
        ensureSinksLocked(f);
    }
    changeConsoleLevel(spdlog::level::err);
    auto path = boost::filesystem::current_path() / boost::filesystem::path(name);
    path.replace_extension(".log");
    writeToFile(path);

    const auto log = getLogger("TEST");
    const std::string slashes(64, '/');
    log->info(slashes);
    log->info(std::string("//                      START A NEW TEST                      //"));
    // A single string argument is logged unformatted, so braces in a program argument stay as they
    // are.
    for (int i = 0; i < argc; ++i)
        log->info(std::string(argv[i] ? argv[i] : ""));
    log->info(slashes);
}

} // namespace zv::logger
