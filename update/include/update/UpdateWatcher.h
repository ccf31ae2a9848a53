#pragma once

// One update check of the updater program, on behalf of the analysis application that started
// it: first the updater itself (a newer published updater is downloaded and handed to the
// application, and the check ends there), then the application: a newer published version that
// the user has not chosen to skip is offered through the application's local API, and when the
// user accepts, the installation's maintenance tool runs while the application is closed, and
// the application is started again afterwards.
//
// Thread: the one that calls checkAndStartUpdate; it blocks while the user answers and while
// the maintenance tool runs. Holds references only, and no state between calls.

#include <foundation/VersionNumber.h>

#include <string>

namespace zv {
class KelvoUpdaterInstaller;
}

namespace zv::networking {
class KelvoGateway;
}

namespace zv::update {

class MaintenanceRunner;
class RemoteUpdateGateway;
class SelfUpdateOrchestrator;

/// The notification of a failed self-update, also sent when a check ends in an unexpected error.
extern const std::string CHECK_PROBLEM_TITLE;   // "Kelvo Updater"
extern const std::string CHECK_PROBLEM_MESSAGE; // "A problem occurred while checking for updates."

class UpdateWatcher
{
public:
    /// The updater program's own version.
    static const VersionNumber CurrentVersion;

    UpdateWatcher(networking::KelvoGateway& gateway, RemoteUpdateGateway& remote, MaintenanceRunner& runner,
                  SelfUpdateOrchestrator& orchestrator, KelvoUpdaterInstaller& installer);

    /// One complete check. UpdateFailedException is turned into a notification here; other
    /// exceptions (a published version text that is no version) leave it.
    void checkAndStartUpdate();

private:
    bool checkAndInstallSelfUpdate(std::string releaseType) const;
    bool isUpdateAvailable(const VersionNumber& latest, const VersionNumber& current) const;
    void startUpdate(const std::string& releaseType);

    networking::KelvoGateway& m_gateway;
    RemoteUpdateGateway& m_remote;
    MaintenanceRunner& m_runner;
    SelfUpdateOrchestrator& m_orchestrator;
    KelvoUpdaterInstaller& m_installer;
};

} // namespace zv::update
