#pragma once

// The software-updates bucket of the tests: one s3rver peer per test program, with the bucket,
// and what the release process publishes there (version files, release notes, updater packages
// with their SHA-256 and signature files).

#include <cloud/IS3Client.h>
#include <cloud/testing/S3rverPeer.h>
#include <testsupport/ScopedEnv.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zv::update::test {

/// The bucket's name as the object-store client knows it.
inline const std::string SOFTWARE_UPDATES_BUCKET = "quorbel.software-updates";

/// The peer of this test program, started at the first call.
cloud::test::S3rverPeer& updatesPeer();

/// A package of the updater and what its release publishes beside it.
struct PublishedPackage
{
    std::string bytes;     ///< the zip
    std::string hash;      ///< the .sha256 object: sha256sum's digest (plus any suffix a test adds)
    std::string signature; ///< the .sig object: Base64 of openssl's RSA-SHA256 signature
};

/// A real zip (written by Python's zipfile) of files given as (name, content, executable).
struct ZipFile
{
    std::string name;
    std::string content;
    bool executable = false;
};
std::string zipOf(const std::vector<ZipFile>& files);

/// The package with its digest from sha256sum and its signature by privateKey from openssl.
PublishedPackage signedPackage(const std::string& bytes, const std::filesystem::path& privateKey);

/// The clients of this process (and of the programs it starts) talk to the peer while it lives.
class UpdateStore
{
public:
    UpdateStore();

    /// Empty when the peer runs.
    std::string error() const;
    std::shared_ptr<cloud::IS3Client> client() const { return m_client; }

    void put(const std::string& key, const std::string& content) const;
    void remove(const std::string& key) const;
    /// KelvoUpdater-<version>-<platform>.zip, .sha256 and .sig under the folder.
    void publishPackage(const std::string& folder, const std::string& version, const PublishedPackage& package) const;

private:
    std::vector<std::unique_ptr<zv::test::ScopedEnv>> m_environment;
    std::shared_ptr<cloud::IS3Client> m_client;
};

} // namespace zv::update::test
