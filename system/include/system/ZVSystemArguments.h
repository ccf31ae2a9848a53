#pragma once

// The command-line options of the system library, offered by both applications and the system
// Python module: registerArguments adds them to the caller's parser and returns them in one record,
// which the caller hands to ZVSystem::handleArguments once the parser has run. The record's copies
// share the argument objects.
//
// Threads: the main thread (parsing and reading).

#include <system/MemoryUsageTracker.h>

#include <zvtools/CommandLineArgument.h>
#include <zvtools/SimpleBoolArgument.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace zv {
class CommandLineParser;
}

namespace zv::system {

/// A TCP port: a decimal number from 0 to 65535; anything else fails the command line.
class PortArgument : public CommandLineArgument
{
public:
    bool parse(const QString& value) override;

    std::optional<std::uint16_t> port;
};

/// "p", "tcpPort": the port of the TCP command server.
class TcpPortArgument : public PortArgument
{
public:
    QCommandLineOption option() const override;
};

/// "am", "appModule": exists, but no caller offers it.
class AppModulePortArgument : public PortArgument
{
public:
    QCommandLineOption option() const override;
};

/// The positional "file": an existing regular file (a folder or a missing path fails, the path is
/// kept all the same).
class FileToOpenArgument : public CommandLineArgument
{
public:
    QCommandLineOption option() const override;
    bool isPositional() const override { return true; }
    bool parse(const QString& value) override;

    explicit operator bool() const { return !path.empty(); }
    boost::filesystem::path value() const { return path; }

    boost::filesystem::path path;
};

class PrintStateMachineArgument : public SimpleBoolArgument
{
public:
    PrintStateMachineArgument();
};

class SaveHologramsArgument : public SimpleBoolArgument
{
public:
    SaveHologramsArgument();
};

class SaveAutofocusImagesArgument : public SimpleBoolArgument
{
public:
    SaveAutofocusImagesArgument();
};

class EmptyFOVArgument : public SimpleBoolArgument
{
public:
    EmptyFOVArgument();
};

class EnablePythonArgument : public SimpleBoolArgument
{
public:
    EnablePythonArgument();
};

class ChangeConsoleLevelToTrace : public SimpleBoolArgument
{
public:
    ChangeConsoleLevelToTrace();
};

/// "trackMemory": whole seconds between two memory events; tracking starts as soon as the value
/// is parsed. An empty or negative value fails; a text that is no number gives 0 (no events).
class TrackMemoryUsageArgument : public CommandLineArgument
{
public:
    QCommandLineOption option() const override;
    bool parse(const QString& value) override;

    std::optional<MemoryUsageTracker> tracker;
};

/// "trackSql": the shortest query duration (milliseconds) reported; empty means 0.
class TrackSqlQueriesArgument : public CommandLineArgument
{
public:
    QCommandLineOption option() const override;
    bool parse(const QString& value) override;

    explicit operator bool() const { return minimumTime != -1; }
    std::int32_t filter() const { return minimumTime; }

    std::int32_t minimumTime = -1;
};

struct ZVSystemArguments
{
    ZVSystemArguments();

    std::shared_ptr<TcpPortArgument> tcpPort;
    std::shared_ptr<FileToOpenArgument> file;
    std::shared_ptr<PrintStateMachineArgument> printStates;
    std::shared_ptr<SaveHologramsArgument> saveHolograms;
    std::shared_ptr<SaveAutofocusImagesArgument> saveHWAF;
    std::shared_ptr<EmptyFOVArgument> eFOV;
    std::shared_ptr<EnablePythonArgument> enablePython;
    std::shared_ptr<ChangeConsoleLevelToTrace> verbose;
    std::shared_ptr<TrackMemoryUsageArgument> trackMemory;
    std::shared_ptr<AppModulePortArgument> appModule;
    std::shared_ptr<TrackSqlQueriesArgument> trackSql;
};

/// Adds the options to parser (the TCP port only when withTcpPort) and returns them.
ZVSystemArguments registerArguments(CommandLineParser& parser, bool withTcpPort);

} // namespace zv::system
