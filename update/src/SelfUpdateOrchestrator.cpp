#include "update/SelfUpdateOrchestrator.h"

#include "update/LogAndThrow.h"
#include "update/RemoteUpdateGateway.h"
#include "update/UpdateWatcher.h"

#include <crypto/UpdateValidationKey.h>
#include <logging/Logger.h>
#include <networking/KelvoGateway.h>
#include <zvtools/FileLock.h>
#include <zvtools/KelvoUpdaterInstaller.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zv::update {

namespace {

const std::string INSTALLATION_FAILED = "Could not install Kelvo component: installation failed.";
const std::string INVALID_SIGNATURE = "Could not update Kelvo component: download failed (invalid signature).";
const std::string WRONG_VERSION = "Could not update Kelvo component: download failed (wrong package version).";

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger(LOGGER_NAME);
}

/// Removes the folder with all it holds when it goes.
class FolderRemoval
{
public:
    FolderRemoval(IFileSystem& fileSystem, Path folder) : m_fileSystem(fileSystem), m_folder(std::move(folder)) {}
    ~FolderRemoval()
    {
        if (!m_fileSystem.removeAll(m_folder))
            log()->warn("{}:{} Could not remove the download folder {}", ZV_HERE, m_folder.asString());
    }
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;

private:
    IFileSystem& m_fileSystem;
    Path m_folder;
};

} // namespace

SelfUpdateOrchestrator::SelfUpdateOrchestrator(RemoteUpdateGateway& remote, KelvoUpdaterInstaller& installer,
                                               networking::KelvoGateway& gateway)
    : SelfUpdateOrchestrator(remote, installer, gateway, IFileSystem::os())
{
}

SelfUpdateOrchestrator::SelfUpdateOrchestrator(RemoteUpdateGateway& remote, KelvoUpdaterInstaller& installer,
                                               networking::KelvoGateway& gateway, IFileSystem& fileSystem)
    : m_remote(remote), m_gateway(gateway), m_installer(installer), m_fileSystem(fileSystem)
{
}

SelfUpdateOrchestrator::~SelfUpdateOrchestrator() = default;

VersionNumber SelfUpdateOrchestrator::latestKelvoUpdaterVersion(const std::string& releaseType) const
{
    const VersionNumber latest = m_remote.getKelvoUpdaterLatestVersion(releaseType);
    log()->info("{}:{} KelvoUpdater version: {}, latest version on server: {}", ZV_HERE,
                UpdateWatcher::CurrentVersion.str(false), latest.str(false));
    return latest;
}

void SelfUpdateOrchestrator::downloadAndInstall(const VersionNumber& version, const std::string& releaseType)
{
    if (m_installer.isInstallOrDownloadPending()) {
        log()->info("{}:{} Download or install of KelvoUpdater self-update is already in progress, aborting.", ZV_HERE);
        return;
    }
    if (m_installer.isDownloaded(version)) {
        log()->info("{}:{} KelvoUpdater version {} already downloaded", ZV_HERE, version.str(false));
        const Path package = m_installer.getDownloadedPackagePath(version);
        // The downloads folder is shared by every user: what lies there is checked like a download.
        const std::string signature = checkSignature(package, version, releaseType);
        checkPackagedVersion(package, version);
        if (!m_gateway.installKelvoUpdater(package, signature))
            logAndThrow(ZV_HERE, INSTALLATION_FAILED);
        return;
    }

    Path destination;
    std::string signature;
    {
        std::unique_ptr<FileLockGuard> lock;
        try {
            lock = m_installer.startDownload();
        } catch (const FileLockError&) {
            // Taken since the look above: the other holder goes on with it.
            return;
        }
        const Path folder = m_fileSystem.makeTempDirectory();
        if (m_fileSystem.exists(folder))
            (void)m_fileSystem.removeAll(folder); // then created empty below
        (void)m_fileSystem.createDirectories(folder);
        const FolderRemoval removal(m_fileSystem, folder);
        const Path package = folder / RemoteUpdateGateway::packageName(version);
        if (!m_remote.downloadKelvoUpdaterPackage(version, package, releaseType))
            logAndThrow(ZV_HERE, "Could not update Kelvo component: download failed. Check network connection and "
                                 "try again.");
        const std::string expected = m_remote.getPackageHash(version, releaseType);
        const std::string actual = m_fileSystem.sha256Hex(package);
        if (expected != actual)
            logAndThrow(ZV_HERE, "Could not update Kelvo component: download failed (hash mismatch).");
        signature = checkSignature(package, version, releaseType);
        checkPackagedVersion(package, version);
        destination = m_installer.moveToDownloads(package, version);
    }
    if (!m_gateway.installKelvoUpdater(destination, signature))
        logAndThrow(ZV_HERE, INSTALLATION_FAILED);
}

std::string SelfUpdateOrchestrator::checkSignature(const Path& package, const VersionNumber& version,
                                                   const std::string& releaseType)
{
    bool valid = false;
    std::string signature;
    try {
        signature = m_remote.getPackageSignature(version, releaseType);
        // Read no further than the update channel's largest package: the file may be anything.
        constexpr qint64 limit = KelvoUpdaterInstaller::MAX_PACKAGE_SIZE;
        const QByteArray bytes = m_fileSystem.readAtMost(package, limit + 1);
        if (bytes.size() > limit)
            throw std::runtime_error("it holds more than the " + std::to_string(limit)
                                     + " bytes of the largest package the update channel serves");
        valid = crypto::isSignedUpdatePackage(bytes, signature);
    } catch (const std::exception& error) {
        // Without the key (or the package's bytes) nothing can be trusted.
        log()->error("{}:{} Could not check the signature of {}: {}", ZV_HERE, package.asString(), error.what());
    }
    if (valid)
        return signature;
    if (!m_fileSystem.remove(package))
        log()->warn("{}:{} Could not remove the unsigned package {}", ZV_HERE, package.asString());
    logAndThrow(ZV_HERE, INVALID_SIGNATURE);
}

void SelfUpdateOrchestrator::checkPackagedVersion(const Path& package, const VersionNumber& version)
{
    // The signature covers the bytes only: an older signed package published under a newer name
    // would roll the updater back. What the package itself says it is must be what was announced,
    // and newer than what runs and what is installed.
    const std::optional<VersionNumber> packaged = m_installer.packagedVersion(package);
    std::string reason;
    if (!packaged)
        reason = "it holds no version";
    else if (*packaged != version)
        reason = "it holds version " + packaged->str(false) + ", not the announced " + version.str(false);
    else if (*packaged <= UpdateWatcher::CurrentVersion || m_installer.isInstalled(*packaged))
        reason = "version " + packaged->str(false) + " is not newer than the installed one";
    if (reason.empty())
        return;
    log()->error("{}:{} Refusing the updater package {}: {}", ZV_HERE, package.asString(), reason);
    if (!m_fileSystem.remove(package))
        log()->warn("{}:{} Could not remove the refused package {}", ZV_HERE, package.asString());
    logAndThrow(ZV_HERE, WRONG_VERSION);
}

} // namespace zv::update
