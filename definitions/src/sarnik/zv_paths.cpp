#include "definitions/sarnik/zv_paths.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <foundation/PathUtils.h>
#include <foundation/ProcessUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <QDir>

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <optional>

namespace fs = boost::filesystem;

namespace zv {

namespace {

const std::string MAKER_FOLDER = "Quorbel";

using OverrideStack = std::deque<std::weak_ptr<fs::path>>;

enum class OverrideKind
{
    AppConfig,
    Config,
    PublicDir,
    PublicKeys,
    Resources,
    UserDir,
};

OverrideStack& stack(OverrideKind kind)
{
    switch (kind) {
    case OverrideKind::AppConfig: {
        static OverrideStack appConfig;
        return appConfig;
    }
    case OverrideKind::Config: {
        static OverrideStack config;
        return config;
    }
    case OverrideKind::PublicDir: {
        static OverrideStack publicDir;
        return publicDir;
    }
    case OverrideKind::PublicKeys: {
        static OverrideStack publicKeys;
        return publicKeys;
    }
    case OverrideKind::Resources: {
        static OverrideStack resources;
        return resources;
    }
    case OverrideKind::UserDir:
        break;
    }
    static OverrideStack userDir;
    return userDir;
}

/// The newest override still owned by someone; released ones are dropped on the way.
std::optional<fs::path> liveOverride(OverrideKind kind)
{
    OverrideStack& entries = stack(kind);
    while (!entries.empty()) {
        if (const auto path = entries.back().lock())
            return *path;
        entries.pop_back();
    }
    return std::nullopt;
}

fs::path withOverride(OverrideKind kind, const fs::path& standard)
{
    return liveOverride(kind).value_or(standard);
}

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

fs::path homeFolder()
{
    return pathFromQString(QDir::homePath());
}

/// "Exists" in the sense of this module: any kind of file, and no error reading its status.
bool pathExists(const fs::path& path)
{
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && status.type() != fs::file_not_found && status.type() != fs::status_error;
}

void createOneLevel(const fs::path& path)
{
    if (!pathExists(path))
        fs::create_directory(path);
}

/// Serial numbers come from outside (configuration files, the object store, the command line).
bool isSafeConfigName(const std::string& name)
{
    if (name.empty() || name.find("..") != std::string::npos)
        return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                             || c == '.' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

Path StandardZvPaths::userQuorDirPath() const
{
    return Path(getUserQuorDirPath());
}

Path StandardZvPaths::publicQuorDirPath() const
{
    return Path(getPublicQuorDirPath());
}

Path StandardZvPaths::binFolderPath() const
{
    return Path(getBinFolderPath());
}

ZvPaths& ZvPaths::defaultInstance()
{
    static StandardZvPaths instance;
    return instance;
}

fs::path getUserQuorDirPath()
{
    // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
    const auto dataHome = environment("XDG_DATA_HOME");
    if (dataHome && fs::path(*dataHome).is_absolute())
        return pathFromString(*dataHome) / MAKER_FOLDER;
    return homeFolder() / ".local" / "share" / MAKER_FOLDER;
}

fs::path getPublicQuorDirPath()
{
    if (const auto overridden = liveOverride(OverrideKind::PublicDir))
        return *overridden;
    if (const auto publicDir = environment("ZV_PUBLIC_DIR"))
        return pathFromString(*publicDir);
    return getUserQuorDirPath();
}

fs::path getBinFolderPath()
{
    return system::binFolder();
}

fs::path getConfigPath(const std::string& name)
{
    if (!isSafeConfigName(name)) {
        // Escaped, so that a name from outside cannot forge log lines.
        const std::string message = fmt::format("Invalid configuration name {:?}", name);
        definitions::logAndThrow<InvalidArgument>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return withOverride(OverrideKind::Config, getUserQuorDirPath() / "config" / ("config_" + name + ".xml"));
}

fs::path getAppConfigPath()
{
    return withOverride(OverrideKind::AppConfig, getUserQuorDirPath() / "config" / "appconfig.xml");
}

fs::path getProdConfigPath()
{
    return fs::path("./prodConfig.xml");
}

fs::path getCrashDirPath()
{
    return getUserQuorDirPath() / "dump";
}

fs::path getLogDirPath()
{
    return getUserQuorDirPath() / "log";
}

fs::path createLogFilePath(const std::string& prefix)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "_%y_%m_%d_%H.%M.%S.log", &local);
    return getLogDirPath() / (prefix + std::string(stamp, length));
}

fs::path getKelvoAnalyticsDirPath()
{
    return getPublicQuorDirPath() / "analytics";
}

fs::path getKelvoAnalyticsMetricsListDirPath()
{
    const fs::path folder = liveOverride(OverrideKind::UserDir).value_or(getUserQuorDirPath()) / "metrics_list";
    createOneLevel(folder);
    return folder;
}

fs::path getSetupMetadatasDirPath()
{
    const fs::path folder = getUserQuorDirPath() / "acquisition_setups";
    createOneLevel(folder);
    return folder;
}

fs::path getPythonPath()
{
    return getBinFolderPath() / "python";
}

fs::path getResourcesPath()
{
    return withOverride(OverrideKind::Resources, getBinFolderPath() / "resources");
}

fs::path getPublicKeysPath()
{
    return withOverride(OverrideKind::PublicKeys, getBinFolderPath() / "public_keys");
}

fs::path getSampleDataPath(bool create)
{
    const fs::path folder = homeFolder() / "Documents" / MAKER_FOLDER / "SampleData";
    if (create && !pathExists(folder)) {
        logger::getLogger("Definitions")
            ->info("{}:{} Creating missing SampleData path at {}", ZV_HERE, folder.string());
        fs::create_directories(folder);
    }
    boost::system::error_code error;
    if (fs::is_regular_file(folder, error)) {
        const std::string message = stringFromPath(folder);
        definitions::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return folder;
}

fs::path getHologramsDir(const fs::path& file)
{
    return file.parent_path() / (file.stem().string() + "_holograms");
}

fs::path getWorkingDir(const fs::path& file)
{
    fs::path folder = file;
    folder += ".workdir";
    return folder;
}

void setupStandardFolders(bool withAnalytics)
{
    const fs::path user = getUserQuorDirPath();
    fs::create_directories(user);
    fs::create_directories(user / "config");
    if (withAnalytics)
        fs::create_directories(getKelvoAnalyticsDirPath());
    fs::create_directories(getLogDirPath());
}

} // namespace zv

namespace zv::tests {

void pushTestingAppConfigPath(const std::shared_ptr<fs::path>& path)
{
    stack(OverrideKind::AppConfig).push_back(path);
}

void pushTestingConfigPath(const std::shared_ptr<fs::path>& path)
{
    stack(OverrideKind::Config).push_back(path);
}

void pushTestingPublicDirPath(const std::shared_ptr<fs::path>& path)
{
    stack(OverrideKind::PublicDir).push_back(path);
}

void pushTestingPublicKeysPath(const std::shared_ptr<fs::path>& path)
{
    stack(OverrideKind::PublicKeys).push_back(path);
}

void pushTestingResourcesPath(const std::shared_ptr<fs::path>& path)
{
    stack(OverrideKind::Resources).push_back(path);
}

void pushTestingUserQuorDirPath(const std::shared_ptr<fs::path>& path)
{
    stack(OverrideKind::UserDir).push_back(path);
}

} // namespace zv::tests
