#include "update/UpdateWatcher.h"

#include "update/LogAndThrow.h"
#include "update/MaintenanceRunner.h"
#include "update/RemoteUpdateGateway.h"
#include "update/SelfUpdateOrchestrator.h"

#include <logging/Logger.h>
#include <networking/KelvoGateway.h>
#include <zvtools/KelvoUpdaterInstaller.h>
#include <zvtools/UpdateFailedException.h>

#include <QString>

#include <algorithm>

namespace zv::update {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger(LOGGER_NAME);
}

} // namespace

const std::string CHECK_PROBLEM_TITLE = "Kelvo Updater";
const std::string CHECK_PROBLEM_MESSAGE = "A problem occurred while checking for updates.";

const VersionNumber UpdateWatcher::CurrentVersion(1, 0, 0, 25);

UpdateWatcher::UpdateWatcher(networking::KelvoGateway& gateway, RemoteUpdateGateway& remote, MaintenanceRunner& runner,
                             SelfUpdateOrchestrator& orchestrator, KelvoUpdaterInstaller& installer)
    : m_gateway(gateway), m_remote(remote), m_runner(runner), m_orchestrator(orchestrator), m_installer(installer)
{
}

void UpdateWatcher::checkAndStartUpdate()
{
    log()->info("{}:{} Cleaning up deprecated KelvoUpdater installations", ZV_HERE);
    m_installer.cleanup220DevVersions();
    log()->info("{}:{} Connecting to KELVO gateway on port {}", ZV_HERE, m_gateway.getPort());
    const VersionNumber current = m_gateway.getKelvoVersion();
    const std::string releaseType = m_gateway.getKelvoReleaseType();
    if (checkAndInstallSelfUpdate(releaseType))
        return;
    const VersionNumber latest = m_remote.getLatestVersion(releaseType);
    if (!isUpdateAvailable(latest, current))
        return;
    const std::string notes = m_remote.getReleaseNotes(latest, releaseType);
    if (m_gateway.sendNewUpdateNotification(latest, notes)) {
        startUpdate(releaseType);
        return;
    }
    log()->info("{}:{} Update was not accepted by user", ZV_HERE);
    m_gateway.close();
}

bool UpdateWatcher::checkAndInstallSelfUpdate(std::string releaseType) const
{
    log()->info("{}:{} Checking self-update", ZV_HERE);
    try {
        const VersionNumber latestUpdater = m_orchestrator.latestKelvoUpdaterVersion(releaseType);
        if (!(latestUpdater > CurrentVersion))
            return false;
        log()->info("{}:{} A new KelvoUpdater version is available", ZV_HERE);
        // Also when another process was already at it: this run leaves the application alone.
        m_orchestrator.downloadAndInstall(latestUpdater, releaseType);
        return true;
    } catch (const UpdateFailedException&) {
        // Logged where it was raised.
        (void)m_gateway.sendUserNotification(CHECK_PROBLEM_TITLE, CHECK_PROBLEM_MESSAGE);
        return true;
    }
}

bool UpdateWatcher::isUpdateAvailable(const VersionNumber& latest, const VersionNumber& current) const
{
    log()->info("{}:{} Kelvo version: {}, latest version: {}", ZV_HERE, current.str(false), latest.str(false));
    if (latest <= current) {
        m_gateway.close();
        return false;
    }
    const std::vector<VersionNumber> skipped = m_gateway.getSkipVersions();
    if (std::find(skipped.begin(), skipped.end(), latest) != skipped.end()) {
        log()->info("{}:{} Not sending update notification because the version was marked to be skipped", ZV_HERE);
        m_gateway.close();
        return false;
    }
    return true;
}

void UpdateWatcher::startUpdate(const std::string& releaseType)
{
    log()->info("{}:{} Starting MaintenanceTool", ZV_HERE);
    try {
        const Path folder(m_gateway.getKelvoInstallationFolder());
        const std::string endpoint = m_remote.getRepositoryEndpoint(releaseType);
        m_runner.startUpdate(folder, QString::fromStdString(endpoint));
        log()->info("{}:{} Quitting KELVO", ZV_HERE);
        if (!m_gateway.quitKelvo()) {
            log()->error("{}:{} Could not close KELVO while trying to update.", ZV_HERE);
            (void)m_gateway.sendUserNotification(
                "Kelvo is still open",
                "Could not automatically close Kelvo. Please close Kelvo before proceeding with the update.");
        }
        log()->info("{}:{} Waiting for update to finish", ZV_HERE);
        m_runner.wait();
        (void)m_installer.startKelvo(folder);
    } catch (const UpdateFailedException& error) {
        (void)m_gateway.sendUserNotification("Kelvo update failed", error.what());
    }
}

} // namespace zv::update
