#include "update/MaintenanceRunner.h"

#include "update/LogAndThrow.h"
#include "update/UpdatePlatform.h"

#include <logging/Logger.h>
#include <zvtools/KelvoUpdaterInstaller.h>

#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zv::update {

namespace {

namespace fs = std::filesystem;

const std::string NOT_AVAILABLE = "Could not start Kelvo update: Maintenance is not available.";
const std::string NOT_STARTED = "Could not start Kelvo update: MaintenanceTool could not be started.";

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger(LOGGER_NAME);
}

/// The path without "." elements and without a trailing separator, for comparing folders.
fs::path normalFolder(const fs::path& folder)
{
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

/// Why the file must not be run or read for the update; empty when it may.
std::string unsafeFileReason(const fs::path& file)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    if (error)
        return "its status cannot be read (" + error.message() + ")";
    if (status.type() == fs::file_type::symlink)
        return "it is a symbolic link";
    if (status.type() != fs::file_type::regular)
        return "it is not a regular file";
    if ((status.permissions() & fs::perms::others_write) != fs::perms::none)
        return "every user may write to it";
    return {};
}

/// Why the installation folder must not be maintained; empty when it may.
std::string untrustedFolderReason(const Path& folder)
{
    const char* expected = std::getenv(KelvoUpdaterInstaller::INSTALL_DIR_VARIABLE);
    if (expected == nullptr || *expected == '\0')
        return std::string("no installation was named in ") + KelvoUpdaterInstaller::INSTALL_DIR_VARIABLE;
    if (normalFolder(folder.asStd()) != normalFolder(Path(std::string(expected)).asStd()))
        return std::string("it is not the installation named in ") + KelvoUpdaterInstaller::INSTALL_DIR_VARIABLE + " ("
               + expected + ")";
    return {};
}

} // namespace

MaintenanceRunner::MaintenanceRunner() = default;

MaintenanceRunner::~MaintenanceRunner() = default;

void MaintenanceRunner::startUpdate(const Path& installationFolder, const QString& repositoryEndpoint)
{
    if (!m_process.program().isEmpty())
        logAndThrow(ZV_HERE, "Could not start Kelvo update: MaintenanceTool is already running.");

    const Path tool = installationFolder / (std::string(MAINTENANCE_TOOL) + EXECUTABLE_SUFFIX);
    const Path script = installationFolder / "bin" / "resources" / "update.qs";
    m_process.setProgram(tool.asQString());
    m_process.setArguments({"--script", script.asQString(), "--addRepository", repositoryEndpoint});

    std::error_code error;
    if (!fs::exists(tool.asStd(), error) || !fs::exists(script.asStd(), error)) {
        log()->error("{}:{} Missing {} or {}", ZV_HERE, tool.asString(), script.asString());
        logAndThrow(ZV_HERE, NOT_AVAILABLE);
    }
    if (const std::string reason = untrustedFolderReason(installationFolder); !reason.empty()) {
        log()->error("{}:{} Refusing to maintain {}: {}", ZV_HERE, installationFolder.asString(), reason);
        logAndThrow(ZV_HERE, NOT_AVAILABLE);
    }
    for (const Path& file : {tool, script}) {
        if (const std::string reason = unsafeFileReason(file.asStd()); !reason.empty()) {
            log()->error("{}:{} Refusing to use {}: {}", ZV_HERE, file.asString(), reason);
            logAndThrow(ZV_HERE, NOT_AVAILABLE);
        }
    }

    log()->info("{}:{} Starting {}", ZV_HERE, tool.asString());
    m_process.start(QIODevice::ReadWrite);
    // The application is quit only for a tool that runs: one that cannot be executed ends the
    // update here, with the application left as it is.
    if (!m_process.waitForStarted()) {
        log()->error("{}:{} {} did not start: {}", ZV_HERE, tool.asString(), m_process.errorString().toStdString());
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
        logAndThrow(ZV_HERE, NOT_STARTED);
    }
}

void MaintenanceRunner::wait()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.waitForFinished(-1);
}

} // namespace zv::update
