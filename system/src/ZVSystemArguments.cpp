/*
 * Defines the command-line options of the system and turns their text values into checked, typed
 * results. The port, file and tracking arguments build their own Qt option and have a parse step
 * that returns false for a value they refuse; the plain flags hand a name, a description and a
 * starting value of false to SimpleBoolArgument. registerArguments creates the whole set, gives it
 * to a CommandLineParser and returns the same objects, so the caller reads results from what it
 * got back once the parser has run.
 */
#include <system/ZVSystemArguments.h>

#include <system/LogAndThrow.h>

#include <foundation/PathUtils.h>
#include <zvtools/CommandLineParser.h>

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace zv::system {

// Accepts 0 to 65535 in base 10. On refusal port keeps the value it had before the call.
bool PortArgument::parse(const QString& value)
{
    bool ok = false;
    // Read as 64 bits so that a number too large for a port is still seen whole: 70000 is refused
    // here, while a cast to 16 bits would have turned it into 4464.
    const qlonglong number = value.toLongLong(&ok, 10);
    // Cutting a larger number to 16 bits would listen on a port nobody asked for.
    if (!ok || number < 0 || number > std::numeric_limits<std::uint16_t>::max())
        return false;
    port = static_cast<std::uint16_t>(number);
    return true;
}

QCommandLineOption TcpPortArgument::option() const
{
    return QCommandLineOption({"p", "tcpPort"}, "Instantiate a TCP Server listening in this port.", "tcpPort");
}

QCommandLineOption AppModulePortArgument::option() const
{
    return QCommandLineOption({"am", "appModule"}, "Enable connection to a 3rd party running KA server on that port.",
                              "appModule");
}

QCommandLineOption FileToOpenArgument::option() const
{
    // The value name makes Qt expect a value after the option; without one it would be a plain
    // switch.
    return QCommandLineOption("file", ".vol file to open at startup", "[file]");
}

// Succeeds for a regular file that this process may read. path is assigned before the checks, so
// it holds the given name even after a refusal and the return value has to be consulted.
bool FileToOpenArgument::parse(const QString& value)
{
    path = pathFromQString(value);
    boost::system::error_code error;
    // The overload with an error code reports failures without throwing. It follows symbolic
    // links, so a link to a regular file is accepted, while a directory ends in "it is not a
    // file".
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    std::string reason;
    // Tested before the error code, because a missing file may set that code as well; this order
    // gives it the plain ENOENT text. An empty reason after the chain means that no check
    // objected.
    if (status.type() == boost::filesystem::file_not_found)
        reason = std::strerror(ENOENT);
    else if (error)
        reason = error.message();
    else if (status.type() != boost::filesystem::regular_file)
        reason = "it is not a file";
    else if (::access(path.c_str(), R_OK) != 0)
        reason = std::strerror(errno);
    if (reason.empty())
        return true;
    // Refused before any window exists: the console and the log are where it is told.
    system::systemLog()->critical("{}:{} The file {} given on the command line cannot be opened: {}", ZV_HERE,
                                  path.string(), reason);
    return false;
}

PrintStateMachineArgument::PrintStateMachineArgument()
    : SimpleBoolArgument("printStates", "Print state machines in log", false)
{
}

SaveHologramsArgument::SaveHologramsArgument() : SimpleBoolArgument("saveHolograms", "Save Holograms", false) {}

SaveAutofocusImagesArgument::SaveAutofocusImagesArgument()
    : SimpleBoolArgument("saveHWAF", "Save hardware autofocus images", false)
{
}

EmptyFOVArgument::EmptyFOVArgument() : SimpleBoolArgument("eFOV", "Empty field of view", false) {}

EnablePythonArgument::EnablePythonArgument() : SimpleBoolArgument("enablePython", "Enable Python", false) {}

ChangeConsoleLevelToTrace::ChangeConsoleLevelToTrace()
    : SimpleBoolArgument("verbose", "Change console level to trace", false)
{
}

QCommandLineOption TrackMemoryUsageArgument::option() const
{
    return QCommandLineOption("trackMemory", "Track memory usage (provide interval in seconds)", "trackMemory");
}

// Takes an interval in whole seconds. An empty or negative value is refused and leaves an existing
// tracker untouched.
bool TrackMemoryUsageArgument::parse(const QString& value)
{
    if (value.isEmpty())
        return false;
    bool ok = false;
    const qlonglong seconds = value.toLongLong(&ok, 10);
    // A negative interval would put every deadline in the past and write events without pause.
    if (ok && seconds < 0)
        return false;
    // The previous tracker is destroyed before the next one is built, so two never exist together.
    // Text that is not a number is accepted with an interval of 0: "5" gives 5 seconds, "abc"
    // gives 0.
    tracker.reset();
    tracker.emplace(std::chrono::seconds(ok ? seconds : 0));
    return true;
}

QCommandLineOption TrackSqlQueriesArgument::option() const
{
    // The last argument is the default value Qt reports when the option is not given.
    return QCommandLineOption("trackSql", "Track sql query times (provide min time to filter out short queries)",
                              "trackSql", "0");
}

// An empty value means a minimum time of 0 and succeeds. Text that is no int also sets 0 but
// returns false, so an earlier minimum never survives a failed parse.
bool TrackSqlQueriesArgument::parse(const QString& value)
{
    if (value.isEmpty()) {
        minimumTime = 0;
        return true;
    }
    bool ok = false;
    const int number = value.toInt(&ok, 10);
    minimumTime = ok ? number : 0;
    return ok;
}

// Creates every argument up front, including ones that may not be registered later, so no pointer
// is null.
ZVSystemArguments::ZVSystemArguments()
    : tcpPort(std::make_shared<TcpPortArgument>()), file(std::make_shared<FileToOpenArgument>()),
      printStates(std::make_shared<PrintStateMachineArgument>()),
      saveHolograms(std::make_shared<SaveHologramsArgument>()),
      saveHWAF(std::make_shared<SaveAutofocusImagesArgument>()), eFOV(std::make_shared<EmptyFOVArgument>()),
      enablePython(std::make_shared<EnablePythonArgument>()), verbose(std::make_shared<ChangeConsoleLevelToTrace>()),
      trackMemory(std::make_shared<TrackMemoryUsageArgument>()), appModule(std::make_shared<AppModulePortArgument>()),
      trackSql(std::make_shared<TrackSqlQueriesArgument>())
{
}

ZVSystemArguments registerArguments(CommandLineParser& parser, bool withTcpPort)
{
    ZVSystemArguments arguments;
    // Without the TCP option tcpPort still points to a valid argument, but the parser does not
    // know it and its port keeps its initial value.
    if (withTcpPort)
        parser.addArgument(arguments.tcpPort);
    parser.addArgument(arguments.file);
    parser.addArgument(arguments.printStates);
    parser.addArgument(arguments.saveHolograms);
    parser.addArgument(arguments.saveHWAF);
    parser.addArgument(arguments.eFOV);
    parser.addArgument(arguments.enablePython);
    parser.addArgument(arguments.verbose);
    parser.addArgument(arguments.trackMemory);
    parser.addArgument(arguments.trackSql);
    return arguments;
}

} // namespace zv::system
