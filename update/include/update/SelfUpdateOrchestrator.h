#pragma once

// Keeps the updater program up to date: downloads the newest published package into a fresh
// temporary folder under the updater folder's lock, checks its SHA-256, its signature and the
// version its own version file names (the announced one, newer than the installed one), hands
// it to the installer's downloads folder and asks the analysis application to install it (with
// the signature, which the application checks again) once this updater has ended. The running
// updater never replaces its own files.
//
// Thread: the updater's one thread; every step blocks it.

#include <foundation/IFileSystem.h>
#include <foundation/Path.h>
#include <foundation/VersionNumber.h>

#include <string>

namespace zv {
class KelvoUpdaterInstaller;
}

namespace zv::networking {
class KelvoGateway;
}

namespace zv::update {

class RemoteUpdateGateway;

class SelfUpdateOrchestrator
{
public:
    /// The operating system's file system.
    SelfUpdateOrchestrator(RemoteUpdateGateway& remote, KelvoUpdaterInstaller& installer,
                           networking::KelvoGateway& gateway);
    SelfUpdateOrchestrator(RemoteUpdateGateway& remote, KelvoUpdaterInstaller& installer,
                           networking::KelvoGateway& gateway, IFileSystem& fileSystem);
    SelfUpdateOrchestrator(const SelfUpdateOrchestrator&) = default;
    SelfUpdateOrchestrator(SelfUpdateOrchestrator&&) = default;
    ~SelfUpdateOrchestrator();

    /// The updater version published for the release type (0.0.0.0 when none could be read).
    virtual VersionNumber latestKelvoUpdaterVersion(const std::string& releaseType) const;
    /// Brings the package of version into the downloads folder unless it is there, checks its
    /// signature and asks the application to install it. Returns quietly when another process
    /// downloads or installs meanwhile. Throws UpdateFailedException.
    virtual void downloadAndInstall(const VersionNumber& version, const std::string& releaseType);

private:
    /// Fails (and removes the package) unless the published signature of version is the update
    /// key's signature of the package's bytes; returns that signature's text.
    std::string checkSignature(const Path& package, const VersionNumber& version, const std::string& releaseType);
    /// Fails (and removes the package) unless the package's own version file, read from an
    /// extraction into a temporary folder, names version, and version is newer than the running
    /// updater and the installed one.
    void checkPackagedVersion(const Path& package, const VersionNumber& version);

    RemoteUpdateGateway& m_remote;
    networking::KelvoGateway& m_gateway;
    KelvoUpdaterInstaller& m_installer;
    IFileSystem& m_fileSystem;
};

} // namespace zv::update
