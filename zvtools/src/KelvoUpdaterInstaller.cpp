#include "zvtools/KelvoUpdaterInstaller.h"

#include "zvtools/DefaultDelayProvider.h"
#include "zvtools/Exception.h"

#include <foundation/OwnedFile.h>
#include <logging/Logger.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace zv {

namespace {

// Programs carry no suffix here, ".exe" on Windows.
#ifdef _WIN32
constexpr const char* EXECUTABLE_SUFFIX = ".exe";
#else
constexpr const char* EXECUTABLE_SUFFIX = "";
#endif

const std::string UPDATER_NAME = "KelvoUpdater";
constexpr VersionNumber PACKAGED_VERSION(1, 0, 0, 25);
const char* const OBSOLETE_SETTING = "sarnikui/latestRemoteVersion";
constexpr int IN_USE_WAITS = 100;
// The local API of the analysis application trusts the process that presents this token.
const char* const LOCAL_API_TOKEN_VARIABLE = "ZV_LOCAL_API_TOKEN";
constexpr std::chrono::duration<double, std::milli> IN_USE_WAIT(100);

std::string packageName(const VersionNumber& version)
{
    return UPDATER_NAME + "-" + version.str(false) + ".zip";
}

std::shared_ptr<spdlog::logger> toolsLog()
{
    return logger::getLogger("Tools");
}

/// The updater's folders and its program: everyone may read and run them, only their owner write.
constexpr auto OWNER_WRITES_FOLDER = std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                     | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                                     | std::filesystem::perms::others_exec;
constexpr auto OWNER_WRITES_PROGRAM = OWNER_WRITES_FOLDER;
constexpr auto OWNER_WRITES_FILE = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                                   | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

/// A version file holds "1.0.0.25" and perhaps a line end: anything longer is no version.
constexpr qint64 MAX_VERSION_FILE_SIZE = 64;

/// Trims blanks, tabs and line ends (CR LF included) from both ends.
std::string trimmed(const std::string& text)
{
    constexpr const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

/// The version the file names, read no further than a version file may hold. Throws
/// std::runtime_error when it holds more or no version.
VersionNumber readVersionFile(IFileSystem& fileSystem, const Path& file)
{
    const QByteArray text = fileSystem.readAtMost(file, MAX_VERSION_FILE_SIZE + 1);
    if (text.size() > MAX_VERSION_FILE_SIZE)
        throw std::runtime_error("the version file " + file.asString() + " holds more than "
                                 + std::to_string(MAX_VERSION_FILE_SIZE) + " bytes");
    return VersionNumber::fromFullString(trimmed(text.toStdString()));
}

} // namespace

KelvoUpdaterInstaller::KelvoUpdaterInstaller(ZvPaths& paths, IFileSystem& fileSystem, IZipExtractor& extractor,
                                             DelayProvider& delayProvider)
    : m_paths(paths), m_fileSystem(fileSystem), m_extractor(extractor), m_delayProvider(delayProvider),
      m_lock(fileSystem, delayProvider, getLockFile())
{
}

KelvoUpdaterInstaller::KelvoUpdaterInstaller(ZvPaths& paths, IZipExtractor& extractor)
    : KelvoUpdaterInstaller(paths, IFileSystem::os(), extractor, tools::defaultDelayProvider())
{
}

KelvoUpdaterInstaller::~KelvoUpdaterInstaller() = default;

Path KelvoUpdaterInstaller::getRoot() const
{
    return m_paths.publicQuorDirPath() / UPDATER_NAME;
}

Path KelvoUpdaterInstaller::getDownloadsPath() const
{
    return getRoot() / "downloads";
}

Path KelvoUpdaterInstaller::getExe() const
{
    return getRoot() / "bin" / "update" / (UPDATER_NAME + EXECUTABLE_SUFFIX);
}

Path KelvoUpdaterInstaller::getLockFile() const
{
    return getRoot() / "lock";
}

Path KelvoUpdaterInstaller::getVersionFile() const
{
    return getRoot() / "bin" / "update" / "current_version.txt";
}

bool KelvoUpdaterInstaller::isInstalled(const VersionNumber& version) const
{
    // A lock left behind says nothing about what is installed: clear it and look.
    if (m_lock.isStale()) {
        toolsLog()->warn("{}:{} Removing stale lock file {}", ZV_HERE, getLockFile().asString());
        m_lock.remove();
    }
    const Path versionFile = getVersionFile();
    if (!m_fileSystem.exists(versionFile))
        return false;
    const VersionNumber installed = readVersionFile(m_fileSystem, versionFile);
    return installed >= version && m_fileSystem.exists(getExe());
}

bool KelvoUpdaterInstaller::isDownloaded(const VersionNumber& version) const
{
    return m_fileSystem.exists(getDownloadedPackagePath(version));
}

bool KelvoUpdaterInstaller::isInstallOrDownloadPending() const
{
    return m_lock.isActive();
}

Path KelvoUpdaterInstaller::getDownloadedPackagePath(const VersionNumber& version) const
{
    return getDownloadsPath() / packageName(version);
}

bool KelvoUpdaterInstaller::installPackagedVersion() const
{
    cleanupRegistry();
    return install(m_paths.binFolderPath() / packageName(PACKAGED_VERSION));
}

bool KelvoUpdaterInstaller::install(const Path& package) const
{
    const Path root = getRoot();
    toolsLog()->info("{}:{} Installing KelvoUpdater from {} to {}", ZV_HERE, package.asString(), root.asString());
    try {
        if (!m_fileSystem.exists(package)) {
            const std::string message = "Could not find KelvoUpdater source package at " + package.asString() + ".";
            tools::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
        }
        // The root lies in the folder every user shares: a link planted on the way, or a folder of
        // someone else's, would let the package be unpacked anywhere or changed by them.
        if (const std::string reason = m_fileSystem.createOwnedFolders(m_paths.publicQuorDirPath(), root);
            !reason.empty()) {
            const std::string message = "Could not install KelvoUpdater: " + reason + ".";
            tools::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
        }
        // Nobody but this user may change what will be started from here, whatever the umask
        // made of the folders: the start refuses a level that others may write or rename in.
        m_fileSystem.setPermissions(root, OWNER_WRITES_FOLDER);
        const auto guard = m_lock.acquire();
        if (!m_extractor.unzip(package, root)) {
            const std::string message = "Could not extract KelvoUpdater package.";
            tools::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
        }
        for (const Path& level : {root / "bin", root / "bin" / "update"}) {
            if (m_fileSystem.isDirectory(level))
                m_fileSystem.setPermissions(level, OWNER_WRITES_FOLDER);
        }
        if (m_fileSystem.isRegularFile(getExe()))
            m_fileSystem.setPermissions(getExe(), OWNER_WRITES_PROGRAM);
        return true;
    } catch (const std::filesystem::filesystem_error& e) {
        // The file system throws without logging: say why here, or the failure has no reason.
        toolsLog()->error("{}:{} Could not install KelvoUpdater to {}: {}", ZV_HERE, root.asString(), e.what());
        return false;
    } catch (const std::exception&) {
        // Logged where it was raised.
        return false;
    }
}

std::optional<VersionNumber> KelvoUpdaterInstaller::packagedVersion(const Path& package) const
{
    const Path folder = m_fileSystem.makeTempDirectory();
    const auto removeFolder = [&] {
        if (m_fileSystem.exists(folder) && !m_fileSystem.removeAll(folder))
            toolsLog()->warn("{}:{} Could not remove the temporary folder {}", ZV_HERE, folder.asString());
    };
    try {
        if (!m_extractor.unzip(package, folder))
            throw std::runtime_error("the package could not be extracted");
        const Path versionFile = folder / "bin" / "update" / "current_version.txt";
        if (!m_fileSystem.isRegularFile(versionFile))
            throw std::runtime_error("the package holds no version file");
        const VersionNumber version = readVersionFile(m_fileSystem, versionFile);
        removeFolder();
        return version;
    } catch (const std::exception& error) {
        toolsLog()->error("{}:{} Could not read the version of the package {}: {}", ZV_HERE, package.asString(),
                          error.what());
        removeFolder();
        return std::nullopt;
    }
}

std::unique_ptr<FileLockGuard> KelvoUpdaterInstaller::startDownload() const
{
    return m_lock.acquire();
}

Path KelvoUpdaterInstaller::moveToDownloads(const Path& downloadedFile, const VersionNumber& version) const
{
    const Path downloads = getDownloadsPath();
    if (!m_fileSystem.exists(downloads)) {
        if (!m_fileSystem.createDirectories(downloads)) {
            const std::string message = "Could not update Kelvo component: creating directories failed";
            tools::logAndThrow<update::UpdateFailedException>(logger::located(ZV_HERE, message), message,
                                                              spdlog::level::err);
        }
        // What is installed later comes from here: nobody else may swap it meanwhile.
        m_fileSystem.setPermissions(downloads, OWNER_WRITES_FOLDER);
    }
    const Path target = getDownloadedPackagePath(version);
    if (m_fileSystem.exists(target)) {
        toolsLog()->warn("{}:{} Downloaded package already exists in the downloads folder", ZV_HERE);
        return target;
    }
    toolsLog()->info("{}:{} Copying downloaded package from {} to {}", ZV_HERE, downloadedFile.asString(),
                     target.asString());
    if (!m_fileSystem.copyFile(downloadedFile, target)) {
        const std::string message = "Could not update Kelvo component: moving package failed";
        tools::logAndThrow<update::UpdateFailedException>(logger::located(ZV_HERE, message), message,
                                                          spdlog::level::err);
    }
    // Installed from later, and checked from the downloads folder every user can reach: its copy
    // is plain, whatever the mode of the file it was copied from and whatever the umask.
    m_fileSystem.setPermissions(target, OWNER_WRITES_FILE);
    if (!m_fileSystem.remove(downloadedFile))
        toolsLog()->error("{}:{} Could not remove source package downloaded for KelvoUpdater {}", ZV_HERE,
                          downloadedFile.asString());
    return target;
}

Path KelvoUpdaterInstaller::kelvoInstallationFolder() const
{
    return Path(m_paths.binFolderPath().asStd().parent_path());
}

bool KelvoUpdaterInstaller::startDetached(int port, const std::string& localApiToken) const
{
    // A server that could not listen reports port 0: the updater would have nobody to talk to.
    if (port < 1 || port > 65535) {
        toolsLog()->error("{}:{} Not starting KelvoUpdater: {} is no port to reach Kelvo on", ZV_HERE, port);
        return false;
    }
    const Path exe = getExe();
    toolsLog()->info("{}:{} Using KelvoUpdater in {}", ZV_HERE, exe.asString());
    if (!m_fileSystem.exists(exe)) {
        toolsLog()->warn("{}:{} KelvoUpdater could not be found at {}", ZV_HERE, exe.asString());
        return false;
    }
    // The program lies in the folder every user shares: it runs only when no other user can have
    // changed or swapped it or a folder on its way, and it is started from the descriptor that was
    // judged, so that a rename after the check starts nothing else.
    const OwnedFile checked = OwnedFile::open(m_paths.publicQuorDirPath(), exe, OwnedFile::Kind::File);
    if (!checked.isOpen()) {
        toolsLog()->error("{}:{} Refusing to start KelvoUpdater at {}: {}", ZV_HERE, exe.asString(), checked.refusal());
        return false;
    }
    // What the program loads from below its own folder (plugins, libraries) runs as this user too.
    const Path programFolder(exe.asStd().parent_path());
    const OwnedFile folder = OwnedFile::open(m_paths.publicQuorDirPath(), programFolder, OwnedFile::Kind::Folder);
    const std::string below = folder.isOpen() ? folder.refusalBelow(programFolder) : folder.refusal();
    if (!below.empty()) {
        toolsLog()->error("{}:{} Refusing to start KelvoUpdater at {}: {}", ZV_HERE, exe.asString(), below);
        return false;
    }
    if (!checked.setInheritable(true)) {
        toolsLog()->error("{}:{} Could not start KelvoUpdater at {}: its descriptor cannot be handed over", ZV_HERE,
                          exe.asString());
        return false;
    }
    toolsLog()->info("{}:{} Starting KelvoUpdater from {} as checked", ZV_HERE, checked.descriptorPath());
    QProcess process;
    process.setProgram(QString::fromStdString(checked.descriptorPath()));
    process.setArguments({QString::number(port)});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (localApiToken.empty())
        environment.remove(LOCAL_API_TOKEN_VARIABLE);
    else
        environment.insert(LOCAL_API_TOKEN_VARIABLE, QString::fromStdString(localApiToken));
    environment.insert(INSTALL_DIR_VARIABLE, kelvoInstallationFolder().asQString());
    process.setProcessEnvironment(environment);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        toolsLog()->error("{}:{} Could not start KelvoUpdater at {}", ZV_HERE, exe.asString());
        return false;
    }
    toolsLog()->info("{}:{} Started KelvoUpdater as process {}", ZV_HERE, pid);
    return true;
}

bool KelvoUpdaterInstaller::startKelvo(const Path& installationFolder) const
{
    const Path program = installationFolder / "bin" / (std::string("Kelvo") + EXECUTABLE_SUFFIX);
    qint64 pid = 0;
    if (!QProcess::startDetached(program.asQString(), {}, QString(), &pid)) {
        toolsLog()->error("{}:{} Could not start Kelvo at {}", ZV_HERE, program.asString());
        return false;
    }
    toolsLog()->info("{}:{} Started Kelvo from {} as process {}", ZV_HERE, program.asString(), pid);
    return true;
}

bool KelvoUpdaterInstaller::waitWhileInUse() const
{
    const Path exe = getExe();
    if (!m_fileSystem.exists(exe))
        return true;
    for (int waits = 0; waits < IN_USE_WAITS; ++waits) {
        // A running program cannot be opened for writing.
        if (m_fileSystem.isWritable(exe) || !m_fileSystem.exists(exe))
            return true;
        m_delayProvider.delay(IN_USE_WAIT);
    }
    return false;
}

void KelvoUpdaterInstaller::cleanup220DevVersions() const
{
    const Path root = getRoot();
    for (const char* name : {"1.0.0.0", "1.1.0.0"}) {
        const Path folder = root / name;
        if (!m_fileSystem.exists(folder))
            continue;
        toolsLog()->info("{}:{} Detected deprecated KelvoUpdater folder at {}", ZV_HERE, folder.asString());
        if (!m_fileSystem.removeAll(folder))
            toolsLog()->warn("{}:{} Could not remove deprecated version", ZV_HERE);
    }
    (void)m_fileSystem.remove(root / "info.json"); // false: there was none
}

void KelvoUpdaterInstaller::cleanupDownloadedPackage(const Path& package)
{
    (void)m_fileSystem.removeAll(package); // false: nothing was there to remove
}

void KelvoUpdaterInstaller::cleanupRegistry() const
{
    QSettings settings(QCoreApplication::organizationName(), "common");
    if (settings.contains(OBSOLETE_SETTING)) {
        toolsLog()->warn("{}:{} Removing unused {} key from registry.", ZV_HERE, OBSOLETE_SETTING);
        settings.remove(OBSOLETE_SETTING);
    }
}

} // namespace zv
