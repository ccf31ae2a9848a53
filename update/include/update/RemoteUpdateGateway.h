#pragma once

// The object-store side of an update: the published application and updater versions, the
// release notes, the updater packages with their SHA-256 and signature files, and the address of
// the maintenance tool's repository. Only reads; the release process writes these files.
//
// Layout for a release type R (testing.json may move either folder):
//   Kelvo/<update_folder, default R>/current_version.txt, release_notes_<V>.md
//   KelvoUpdater/<kelvo_updater_folder, default R>/current_version.txt,
//     KelvoUpdater-<V>-<platform>.zip, .sha256 (64 lower-case hex digits), .sig (Base64 signature)
//
// Thread: the one that uses the client; every operation blocks it until the store has answered.

#include <foundation/Path.h>
#include <foundation/VersionNumber.h>

#include <memory>
#include <string>

namespace zv::cloud {
class IS3Client;
}

namespace zv::update {

class RemoteUpdateGateway
{
public:
    explicit RemoteUpdateGateway(std::shared_ptr<cloud::IS3Client> client);
    RemoteUpdateGateway(const RemoteUpdateGateway&) = default;
    RemoteUpdateGateway(RemoteUpdateGateway&&) = default;
    RemoteUpdateGateway& operator=(const RemoteUpdateGateway&) = default;
    RemoteUpdateGateway& operator=(RemoteUpdateGateway&&) = default;
    ~RemoteUpdateGateway();

    /// 0.0.0.0 (with a warning) when the version file is missing or empty; the version parser's
    /// std::runtime_error when its text is no version.
    virtual VersionNumber getLatestVersion(const std::string& releaseType) const;
    /// Empty when the notes cannot be read.
    virtual std::string getReleaseNotes(const VersionNumber& version, const std::string& releaseType) const;
    /// The bucket's host name, "/" and the application folder.
    virtual std::string getRepositoryEndpoint(const std::string& releaseType) const;
    /// As getLatestVersion, for the updater.
    virtual VersionNumber getKelvoUpdaterLatestVersion(const std::string& releaseType) const;
    /// Whether the whole package arrived in destination.
    virtual bool downloadKelvoUpdaterPackage(const VersionNumber& version, const Path& destination,
                                             const std::string& releaseType);
    /// The checksum text as stored (not trimmed); empty when it cannot be read.
    virtual std::string getPackageHash(const VersionNumber& version, const std::string& releaseType) const;
    /// The Base64 text of the package's signature as stored; empty when it cannot be read.
    virtual std::string getPackageSignature(const VersionNumber& version, const std::string& releaseType) const;

    /// "KelvoUpdater-<V>-<platform>.zip": the package's name in the store and when downloaded.
    static std::string packageName(const VersionNumber& version);

private:
    VersionNumber readVersionFile(const std::string& folder) const;

    std::shared_ptr<cloud::IS3Client> m_client;
};

} // namespace zv::update
