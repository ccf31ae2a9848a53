#include "ZVControlPimpl.h"

#include "hardware/serial/SystemPorts.h"

#include <foundation/ProcessUtils.h>
#include <foundation/VersionNumber.h>
#include <logging/Logger.h>

#include <QByteArray>
#include <QFileInfo>
#include <QString>

namespace zv::devices {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

// A unit running a development build is taken as up to date.
constexpr VersionNumber DEVELOPMENT_FIRMWARE{99, 99, 99, 0};

} // namespace

std::string firmwareFolder()
{
    // Through Qt, whose writers hold the same lock: this runs on the device thread.
    if (const QByteArray folder = qgetenv("ZV_FIRMWARE_DIR"); !folder.isEmpty())
        return folder.toStdString();
    return (system::binFolder() / "firmware").string();
}

void ZVControl::Pimpl::checkFirmware()
{
    const ZVControlInfo identity = info.get();
    const QString serialNumber = QString::fromStdString(identity.serialNumber);
    if (!isModelSupported(identity.model)) {
        log()->error("{}:{} Your device model {} is not supported in this software.", ZV_HERE, identity.modelId);
        emit events.connectedToDevice(serialNumber, false);
        emit serial->requestStop();
        return;
    }
    if (identity.firmwareVersion == VersionNumber::firmwareVersion
        || identity.firmwareVersion == DEVELOPMENT_FIRMWARE) {
        emit events.connectedToDevice(serialNumber, true);
        return;
    }
    emit events.firmwareUpdating(true);
    const int portNumber = serial->portNumber();
    ++uploadAttempts;
    log()->info("{}:{} Outdated firmware {}, expected {}; Upload attempt {}", ZV_HERE,
                identity.firmwareVersion.str(false), VersionNumber::firmwareVersion.str(false), uploadAttempts);
    if (uploadAttempts > 1 || portNumber == -1) {
        emit events.firmwareLoadingError();
        return;
    }
    serial->stop();
    const QString folder = QString::fromStdString(firmwareFolder());
    if (!QFileInfo::exists(folder)) {
        log()->error("{}:{} No firmware directory found", ZV_HERE);
        emit events.firmwareLoadingError();
        return;
    }
    // Owned by this object, so a device destroyed during an upload ends the tool with it.
    auto* process = new QProcess(this);
    process->setWorkingDirectory(folder);
    connect(process, &QProcess::finished, process, [this, process](int exitCode, QProcess::ExitStatus exitStatus) {
        onFirmwareUpdateFinished(*process, exitCode, exitStatus);
    });
    connect(process, &QProcess::errorOccurred, process, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onFirmwareUpdateFailedToStart(*process);
    });
    QStringList command = firmwareUpdateCommand(portNumber);
    const QString program = command.takeFirst();
    process->start(program, command, QIODevice::ReadWrite);
}

void ZVControl::Pimpl::onFirmwareUpdateFinished(QProcess& process, int exitCode, QProcess::ExitStatus exitStatus)
{
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    log()->debug("{}:{} {}\n\n{}", ZV_HERE, output.toStdString(), errors.toStdString());
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        log()->info("{}:{} Firmware update failure ({}, {})", ZV_HERE, static_cast<int>(exitStatus), exitCode);
        emit events.firmwareLoadingError();
    } else {
        log()->info("{}:{} Firmware updated", ZV_HERE);
        emit events.firmwareUpdating(false);
        emit events.connectedToDevice(QString::fromStdString(info.get().serialNumber), true);
    }
    process.deleteLater();
}

void ZVControl::Pimpl::onFirmwareUpdateFailedToStart(QProcess& process)
{
    // A tool that never started never finishes: its failure is the outcome.
    log()->error("{}:{} The firmware upload tool could not be started: {}", ZV_HERE,
                 process.errorString().toStdString());
    emit events.firmwareLoadingError();
    process.deleteLater();
}

} // namespace zv::devices
