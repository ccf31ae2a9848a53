#include "update/RemoteUpdateGateway.h"

#include "update/LogAndThrow.h"
#include "update/UpdatePlatform.h"

#include <cloud/IS3Client.h>
#include <foundation/TestingConfiguration.h>
#include <logging/Logger.h>

namespace zv::update {

namespace {

const std::string VERSION_FILE = "current_version.txt";

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger(LOGGER_NAME);
}

std::string testingValue(const char* key, const std::string& releaseType)
{
    return TestingConfiguration::getInstance()
        .get(QString::fromUtf8(key), QString::fromStdString(releaseType))
        .toStdString();
}

std::string applicationFolder(const std::string& releaseType)
{
    return "Kelvo/" + testingValue("update_folder", releaseType);
}

std::string updaterFolder(const std::string& releaseType)
{
    return "KelvoUpdater/" + testingValue("kelvo_updater_folder", releaseType);
}

/// The updater file of the version with the given extension (its dot included).
std::string updaterFile(const VersionNumber& version, const std::string& releaseType, const std::string& extension)
{
    return updaterFolder(releaseType) + "/KelvoUpdater-" + version.str(false) + "-" + PLATFORM_TAG + extension;
}

} // namespace

RemoteUpdateGateway::RemoteUpdateGateway(std::shared_ptr<cloud::IS3Client> client) : m_client(std::move(client)) {}

RemoteUpdateGateway::~RemoteUpdateGateway() = default;

std::string RemoteUpdateGateway::packageName(const VersionNumber& version)
{
    return "KelvoUpdater-" + version.str(false) + "-" + PLATFORM_TAG + ".zip";
}

VersionNumber RemoteUpdateGateway::getLatestVersion(const std::string& releaseType) const
{
    const std::string folder = applicationFolder(releaseType);
    log()->info("{}:{} Getting latest version on {}", ZV_HERE, folder);
    return readVersionFile(folder);
}

std::string RemoteUpdateGateway::getReleaseNotes(const VersionNumber& version, const std::string& releaseType) const
{
    return m_client->getText(applicationFolder(releaseType) + "/release_notes_" + version.str(false) + ".md");
}

std::string RemoteUpdateGateway::getRepositoryEndpoint(const std::string& releaseType) const
{
    return m_client->objectUrl() + "/" + applicationFolder(releaseType);
}

VersionNumber RemoteUpdateGateway::getKelvoUpdaterLatestVersion(const std::string& releaseType) const
{
    const std::string folder = updaterFolder(releaseType);
    log()->info("{}:{} Getting latest version of KelvoUpdater on {}", ZV_HERE, folder);
    return readVersionFile(folder);
}

bool RemoteUpdateGateway::downloadKelvoUpdaterPackage(const VersionNumber& version, const Path& destination,
                                                      const std::string& releaseType)
{
    const std::string key = updaterFile(version, releaseType, ".zip");
    log()->info("{}:{} Downloading KelvoUpdater package on {} to {}", ZV_HERE, key, destination.asString());
    return m_client->downloadObject(key, destination);
}

std::string RemoteUpdateGateway::getPackageHash(const VersionNumber& version, const std::string& releaseType) const
{
    return m_client->getText(updaterFile(version, releaseType, ".sha256"));
}

std::string RemoteUpdateGateway::getPackageSignature(const VersionNumber& version, const std::string& releaseType) const
{
    return m_client->getText(updaterFile(version, releaseType, ".sig"));
}

VersionNumber RemoteUpdateGateway::readVersionFile(const std::string& folder) const
{
    std::string text = m_client->getText(folder + "/" + VERSION_FILE);
    if (text.empty()) {
        log()->warn("{}:{} Failed to download version file.", ZV_HERE);
        return VersionNumber(0, 0, 0, 0);
    }
    // Written without a line end or with CR LF; a lone LF is no part of the grammar.
    text = text.substr(0, text.find('\r'));
    return VersionNumber::fromFullString(text);
}

} // namespace zv::update
