/*
 * Wraps an application's body in the process set-up that has to come before it. guardedMain
 * settles the display first, and a start refused there returns 1 before a crash folder is made;
 * then it keeps the crash handler in a local optional while the body runs. A crash folder, crash
 * handler or file limit that cannot be had is reported, and the start goes on.
 */
#include <appentry/GuardedMain.h>

#include <appentry/DisplayCheck.h>

#include <crashguard/CrashHandler.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/ProcessUtils.h>
#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <sys/resource.h>

#include <cerrno>
#include <QtGlobal>

#include <cstring>
#include <exception>
#include <iostream>

namespace zv::app {

std::optional<boost::filesystem::path> prepareCrashFolder()
{
    // Declared outside the try so that the message below can name it; it is still empty when
    // getCrashDirPath itself threw.
    boost::filesystem::path folder;
    try {
        folder = getCrashDirPath();
        boost::system::error_code error;
        const boost::filesystem::file_status status = boost::filesystem::status(folder, error);
        // A status that cannot be read does not throw here: it goes on to create_directories,
        // whose exception, if it fails, carries the reason.
        if (status.type() == boost::filesystem::status_error || status.type() == boost::filesystem::file_not_found)
            boost::filesystem::create_directories(folder);
        return folder;
    } catch (const std::exception& error) {
        // Nothing else of the system exists yet: standard error is the one place to say it.
        std::cerr << "The crash folder " << folder.string() << " cannot be created (" << error.what()
                  << "); running without crash dumps." << std::endl;
        return std::nullopt;
    }
}

OpenFileLimit raiseOpenFileLimit(std::uint64_t wanted)
{
    OpenFileLimit result;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error = errno;
        return result;
    }
    result.soft = limit.rlim_cur;
    rlim_t target = static_cast<rlim_t>(wanted);
    // With 8192 wanted, a soft limit of 1024 and a hard one of 4096, target becomes 4096 and
    // capped is set; with a hard limit of 65536 target stays 8192.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < target) {
        target = limit.rlim_max;
        result.capped = true;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= target)
        return result;
    limit.rlim_cur = target;
    // On failure result.soft still holds the value read above, and capped may be set as well, so
    // error is the field to look at first.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error = errno;
        return result;
    }
    result.soft = target;
    return result;
}

int guardedMain(int argc, char** argv, ApplicationBody body, const EntryOptions& options)
{
    system::attachConsole();
    if (options.showsWindows) {
        if (asksForHelp(argc, argv)) {
            // The usage shows no window: the off-screen platform needs no display.
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else if (const std::optional<std::string> missing = missingDisplay(options.loggerName)) {
            std::cerr << *missing << std::endl;
            return 1;
        } else {
            endQuietlyWithoutPlatform(options.loggerName);
        }
    }
    const std::optional<boost::filesystem::path> crashFolder = prepareCrashFolder();
    // Lives until guardedMain is left, hence declared here and not in the block that fills it; it
    // stays empty when there is no folder or the handler's constructor threw.
    std::optional<CrashHandler> crashHandler;
    if (crashFolder) {
        try {
            crashHandler.emplace(*crashFolder);
        } catch (const std::exception& error) {
            std::cerr << "The crash handler cannot be installed (" << error.what() << "); running without crash dumps."
                      << std::endl;
        }
    }
    if (options.raiseOpenFileLimit) {
        const OpenFileLimit limit = raiseOpenFileLimit(OPEN_FILE_LIMIT);
        if (limit.error != 0)
            logger::getLogger(options.loggerName)
                ->warn("{}:{} The open-file limit could not be raised: {}", ZV_HERE, std::strerror(limit.error));
        else if (limit.capped)
            logger::getLogger(options.loggerName)
                ->warn("{}:{} Open files limited to {} by the hard limit (wanted {})", ZV_HERE, limit.soft,
                       OPEN_FILE_LIMIT);
    }
    return body(argc, argv);
}

} // namespace zv::app
