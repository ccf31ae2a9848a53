#pragma once

// The start shared by the applications: main hands its arguments to guardedMain, which makes sure
// a crash leaves a dump in the crash folder while the application body runs.
//
// The arguments reach the body as the process received them (UTF-8 here, no conversion), with a
// null pointer after the last one. The crash handler is installed before anything else of the
// system exists and removed once the body has returned, so start-up and shutdown are covered.
//
// Main thread only, once per process.

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zv::app {

/// The application body: the argument count and vector, the exit code.
using ApplicationBody = int (*)(int argc, char** argv);

/// The open files the analysis application asks for (its many archives and their entries).
inline constexpr std::uint64_t OPEN_FILE_LIMIT = 8192;

struct EntryOptions
{
    /// The logger of the program, for what the entry has to say.
    std::string loggerName;
    /// Raise the soft limit of open files to OPEN_FILE_LIMIT (the hard limit when lower).
    bool raiseOpenFileLimit = false;
    /// The program shows windows: without a display it prints its usage on Qt's off-screen
    /// platform and ends any other start with one line and status 1 (appentry/DisplayCheck.h).
    bool showsWindows = false;
};

/// The crash folder, created with its missing parents when nothing is there. An entry of any kind
/// already at that path is left as it is. When the folder cannot be created the reason goes to
/// standard error and there is no folder: the program then runs without its crash handler.
std::optional<boost::filesystem::path> prepareCrashFolder();

struct OpenFileLimit
{
    std::uint64_t soft = 0;
    /// The hard limit was below the wanted number, which was lowered to it.
    bool capped = false;
    /// The limit could not be read or set (errno's value; the soft limit is then the one in force).
    int error = 0;
};

/// Raises the soft limit of open file descriptors to wanted, or to the hard limit when that is
/// lower; a soft limit already higher is kept.
OpenFileLimit raiseOpenFileLimit(std::uint64_t wanted);

/// The crash-guarded start: the display check when the program shows windows, the crash folder,
/// the crash handler, the open-file limit when asked, then body with argc and argv. Returns body's exit code; an
/// exception of body passes through after the crash handler is removed.
int guardedMain(int argc, char** argv, ApplicationBody body, const EntryOptions& options);

} // namespace zv::app
