#pragma once

// The updater program lives in a folder of its own, "KelvoUpdater" in the data folder that all
// users of the workstation share: the installer knows its layout, installs and starts it.
// Calls may come from any thread; installations and downloads exclude each other, across
// processes too, through the lock file in that folder.

#include <zvtools/FileLock.h>
#include <zvtools/IZipExtractor.h>
#include <zvtools/UpdateFailedException.h>

#include <foundation/DelayProvider.h>
#include <foundation/IFileSystem.h>
#include <foundation/Path.h>
#include <foundation/VersionNumber.h>
#include <zvpaths/ZvPaths.h>

#include <memory>
#include <optional>
#include <string>

namespace zv {

class KelvoUpdaterInstaller
{
public:
    /// The environment variable through which startDetached names the installation.
    static constexpr const char* INSTALL_DIR_VARIABLE = "ZV_KELVO_INSTALL_DIR";
    /// The largest package the update channel serves: whoever checks a package reads no more.
    static constexpr qint64 MAX_PACKAGE_SIZE = qint64{256} << 20;

    /// Touches no file.
    KelvoUpdaterInstaller(ZvPaths& paths, IFileSystem& fileSystem, IZipExtractor& extractor,
                          DelayProvider& delayProvider);
    /// The operating system's file system and the tools library's delay provider.
    KelvoUpdaterInstaller(ZvPaths& paths, IZipExtractor& extractor);
    KelvoUpdaterInstaller(const KelvoUpdaterInstaller& other) = default;
    virtual ~KelvoUpdaterInstaller();

    /// An updater of at least that version is installed. A stale lock is removed on the way.
    /// Throws std::runtime_error when the version file holds no version, or more than the 64 bytes a
    /// version file may hold (nothing beyond them is read).
    virtual bool isInstalled(const VersionNumber& version) const;
    virtual bool isDownloaded(const VersionNumber& version) const;
    /// An installation or a download holds the lock.
    virtual bool isInstallOrDownloadPending() const;
    /// <root>/downloads/KelvoUpdater-<version>.zip
    virtual Path getDownloadedPackagePath(const VersionNumber& version) const;
    /// <root>/downloads: where downloaded packages wait for their installation.
    Path getDownloadsPath() const;
    /// Installs the package shipped in the binaries folder. Never throws.
    virtual bool installPackagedVersion() const;
    /// Extracts the package into the root under the lock; false on any failure (logged). The root,
    /// its bin and bin/update folders and the program get the modes 0755 whatever the umask, as the
    /// start's check of the levels wants them (so does the downloads folder when it is made).
    virtual bool install(const Path& package) const;
    /// The version that the package's own version file (bin/update/current_version.txt) names,
    /// read from an extraction into a new temporary folder, which goes again; nothing (logged)
    /// when the package cannot be extracted or its file holds no version or more than 64 bytes
    /// (nothing beyond them is read).
    virtual std::optional<VersionNumber> packagedVersion(const Path& package) const;
    /// Takes the lock for a download; the caller keeps the guard while it downloads.
    /// Throws FileLockError.
    virtual std::unique_ptr<FileLockGuard> startDownload() const;
    /// Copies a downloaded package into the downloads folder (0644, whatever the download's mode
    /// and the umask) and removes the original; returns where it now is. Throws update::UpdateFailedException and
    /// file-system errors.
    virtual Path moveToDownloads(const Path& downloadedFile, const VersionNumber& version) const;
    /// The installation of the analysis application: the folder above its binaries folder.
    Path kelvoInstallationFolder() const;
    /// Starts the installed updater detached, with the port as its one argument and, when given,
    /// the local API's token in its environment (ZV_LOCAL_API_TOKEN: a command line is readable
    /// by every user). The environment also names the installation whose maintenance the updater
    /// may run (ZV_KELVO_INSTALL_DIR, kelvoInstallationFolder): the updater trusts no folder that
    /// merely comes from whoever answers on the port. Refuses (false, logged) a port outside 1 to 65535, a missing
    /// program, and a program that another user could have changed or swapped: every level from the shared folder
    /// down to the program must be what OwnedFile::open (foundation/OwnedFile.h) accepts (this user's or root's,
    /// no link, nothing on the way renameable by others, the program writable by its owner only), and nothing
    /// at any depth below the program's folder may be another user's, a link or writable by others than its
    /// owner (OwnedFile::refusalBelow: the program loads from there). The program is
    /// started from the descriptor that was judged ("/proc/self/fd/<n>" as its name). Returns whether the process
    /// started.
    virtual bool startDetached(int port, const std::string& localApiToken = {}) const;
    /// Starts the analysis application of an installation detached; whether it started.
    virtual bool startKelvo(const Path& installationFolder) const;
    /// Waits up to about 10 s while the updater program is in use; false when it still is.
    virtual bool waitWhileInUse() const;
    /// Removes what development builds of release 2.2.0 left behind.
    virtual void cleanup220DevVersions() const;
    virtual void cleanupDownloadedPackage(const Path& package);
    /// Removes the user setting that older releases kept.
    virtual void cleanupRegistry() const;

private:
    Path getRoot() const;
    Path getExe() const;
    Path getLockFile() const;
    Path getVersionFile() const;

    ZvPaths& m_paths;
    IFileSystem& m_fileSystem;
    IZipExtractor& m_extractor;
    DelayProvider& m_delayProvider;
    FileLock m_lock;
};

} // namespace zv
