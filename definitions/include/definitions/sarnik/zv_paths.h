#pragma once

// Where the system's files live. Every application and library asks here instead of building
// paths itself; nothing is cached, so a changed environment or a pushed override applies at the
// next call.
//
// On this platform the user folder is $XDG_DATA_HOME/Quorbel (~/.local/share/Quorbel when the
// variable is unset, empty or relative), and the folder shared by all users is the folder named
// by $ZV_PUBLIC_DIR, or the user folder when that variable is unset or empty.

#include <zvpaths/ZvPaths.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace zv {

/// The folders as the free functions below give them.
class StandardZvPaths : public ZvPaths
{
public:
    Path userQuorDirPath() const override;
    Path publicQuorDirPath() const override;
    Path binFolderPath() const override;
};

boost::filesystem::path getUserQuorDirPath();
boost::filesystem::path getPublicQuorDirPath();
boost::filesystem::path getBinFolderPath();

/// <user>/config/config_<name>.xml. The name (an instrument serial number) must consist of
/// [A-Za-z0-9_.-] and must not contain "..": anything else is logged and thrown as
/// zv::InvalidArgument, so that no name reaches outside the configuration folder.
boost::filesystem::path getConfigPath(const std::string& name);
boost::filesystem::path getAppConfigPath();
/// "./prodConfig.xml", relative to the working folder.
boost::filesystem::path getProdConfigPath();
boost::filesystem::path getCrashDirPath();
boost::filesystem::path getLogDirPath();
/// <log folder>/<prefix>_yy_mm_dd_HH.MM.SS.log in local time; creates nothing.
boost::filesystem::path createLogFilePath(const std::string& prefix);
boost::filesystem::path getKelvoAnalyticsDirPath();
/// Creates the last folder level when it is missing.
boost::filesystem::path getKelvoAnalyticsMetricsListDirPath();
/// Creates the last folder level when it is missing.
boost::filesystem::path getSetupMetadatasDirPath();
boost::filesystem::path getPythonPath();
boost::filesystem::path getResourcesPath();
boost::filesystem::path getPublicKeysPath();
/// ~/Documents/Quorbel/SampleData, created with its parents when create is true. A regular file
/// in its place is logged and thrown as zv::RuntimeError.
boost::filesystem::path getSampleDataPath(bool create);
/// <folder of file>/<stem of file>_holograms.
boost::filesystem::path getHologramsDir(const boost::filesystem::path& file);
/// <file>.workdir.
boost::filesystem::path getWorkingDir(const boost::filesystem::path& file);
/// Creates the user folder, its "config" folder, the analytics folder (withAnalytics) and the
/// log folder, each with every missing level. Harmless when they exist.
void setupStandardFolders(bool withAnalytics);

} // namespace zv

namespace zv::tests {

// Test overrides: a pushed path is in force while its owner holds it; once released, the
// next-older live override (or the standard path) applies again. Not synchronised: pushes and
// lookups of one kind must not run concurrently.
void pushTestingAppConfigPath(const std::shared_ptr<boost::filesystem::path>& path);
void pushTestingConfigPath(const std::shared_ptr<boost::filesystem::path>& path);
void pushTestingPublicDirPath(const std::shared_ptr<boost::filesystem::path>& path);
void pushTestingPublicKeysPath(const std::shared_ptr<boost::filesystem::path>& path);
void pushTestingResourcesPath(const std::shared_ptr<boost::filesystem::path>& path);
/// Replaces the base of getKelvoAnalyticsMetricsListDirPath only.
void pushTestingUserQuorDirPath(const std::shared_ptr<boost::filesystem::path>& path);

} // namespace zv::tests
