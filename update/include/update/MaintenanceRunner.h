#pragma once

// Runs the maintenance tool of the analysis application's installation for one unattended
// update: "<folder>/MaintenanceTool --script <folder>/bin/resources/update.qs --addRepository
// <endpoint>", then waits for it. The folder must be the installation that the updater was
// started for (ZV_KELVO_INSTALL_DIR, set by KelvoUpdaterInstaller::startDetached), and the tool
// and its script must be regular files that only their owners may change: the folder itself
// comes from whoever answers on the local port.
//
// Thread: the one that calls it; wait blocks it until the tool has ended.

#include <foundation/Path.h>

#include <QProcess>
#include <QString>

namespace zv::update {

class MaintenanceRunner
{
public:
    MaintenanceRunner();
    ~MaintenanceRunner();
    MaintenanceRunner(const MaintenanceRunner&) = delete;
    MaintenanceRunner& operator=(const MaintenanceRunner&) = delete;

    /// Starts the tool and waits until it runs, not until it ends. A tool that cannot be executed
    /// fails with "Could not start Kelvo update: MaintenanceTool could not be started.". A runner
    /// serves one update: a second call fails, also when the first one did. Throws
    /// UpdateFailedException.
    virtual void startUpdate(const Path& installationFolder, const QString& repositoryEndpoint);
    /// Waits without time limit for the tool to end, whatever its exit code; returns at once when
    /// it never started.
    virtual void wait();

private:
    QProcess m_process;
};

} // namespace zv::update
