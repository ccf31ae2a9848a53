#pragma once

// The start-up both applications share once the application object exists: the logging (the
// logger, the stored per-logger levels, the locale, the standard folders, the log file, the
// version line and Qt's messages), the compute set-up, and at the end the logging shut down.
//
// Main thread only, once per process: ensurePassiveOpenMpWaits first in main, startLogging after the
// application object and the meta-types, stopLogging as the last step of the body.

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv::app {

/// OpenMP reads its wait policy once, when the program is loaded: idle workers that spin take the
/// processors from the reconstruction, the export and the window. Without a policy in the
/// environment the program starts itself again with the passive one (the same process, the same
/// arguments); when that cannot be done it runs on with the policy OpenMP already read.
void ensurePassiveOpenMpWaits(char** argv);

struct LoggingStart
{
    /// The logger of the program: the version line goes there.
    std::string loggerName;
    /// The name the version line gives the program ("<name> version <application version>").
    std::string versionName;
    /// The log file the program writes (zv::createLogFilePath).
    boost::filesystem::path logFile;
    /// The standard folders include the analysis application's (zv::setupStandardFolders).
    bool withAnalytics = false;
};

/// Starts the logging: the logger with the levels stored in the registry, the user's locale for
/// the program and its paths, the standard folders, the log file, the version line, and Qt's own
/// messages routed into the log.
void startLogging(const LoggingStart& start);

/// Seeds the C random generator with the time, then the processing scheduler and the GPU
/// (zv::processing::setupCompute, its warning on the program's logger).
void startCompute(const std::string& loggerName);

/// Flushes the log, gives Qt's messages back to Qt and ends the logging.
void stopLogging();

} // namespace zv::app
