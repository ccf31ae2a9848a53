// The storage bridge's viewer: the acquisition application started as the viewer of a stored
// volume, driven over its TCP link with a per-launch token, and ended with the bridge.

#include "webpanel/bridges/StorageBridge.h"

#include "StorageBridge_P.h"

#include "../impl/Tokens.h"
#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SaveDialogPaths.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"

#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/utils/FileSystem.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>
#include <storage/xvol_files/index/VolMetaData.h>

#include <record_store/AcquisitionMetadataEntry.h>
#include <record_store/CycleLocation.h>
#include <record_store/Definitions.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/WrongFileVersion.h>

#include <definitions/ImageIdentifier.h>
#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoChannel.h>
#include <foundation/AsyncFutureQueue.h>
#include <foundation/DateTime.h>
#include <foundation/PathUtils.h>
#include <foundation/RAIIGuard.h>
#include <foundation/ProcessUtils.h>
#include <framestore/annotations/RIPlane.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <networking/TcpSarnikClient.h>
#include <networking/TcpSarnikServer.h>
#include <zvtools/Exception.h>
#include <zvtools/PreferenceStore.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStorageInfo>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::webpanel::widgets {

namespace {

/// The viewer's server reads its link token from this variable.
constexpr const char* TOKEN_VARIABLE = "ZV_TCP_LINK_TOKEN";
constexpr int VIEWER_START_TIMEOUT_MS = 5000;
constexpr std::chrono::seconds VIEWER_CONNECT_TIMEOUT(30);
/// One connection attempt per slice, so that a viewer that has ended stops the wait.
constexpr std::chrono::milliseconds VIEWER_CONNECT_SLICE(100);
constexpr std::chrono::milliseconds COMMAND_WRITE_TIMEOUT(5000);

/// Milliseconds rounded to the nearest whole number, halves away from zero.
long long timePoint(double frametime)
{
    return std::llround(frametime);
}

} // namespace

std::optional<bfs::path> StorageBridge::Private::findVolFile(int wellRow, int wellColumn, int gridscanIndex) const
{
    const zv::storage::AsyncXvolArchive& archive = coordinator.mainXvolFile();
    const zv::storage::AssayIndex index = archive.index();
    for (const auto& vol : index.volMetaData()) {
        const auto& well = vol.location().well();
        const int volIndex = vol.gridscanIndex().value();
        if (well.x().value() != wellRow || well.y().value() != wellColumn)
            continue;
        if (volIndex != gridscanIndex && !(volIndex == -1 && gridscanIndex == 0))
            continue;
        const bfs::path path = archive.path().parent_path() / vol.filename().value();
        boost::system::error_code error;
        const bfs::file_status status = bfs::status(path, error);
        if (!bfs::exists(status)) {
            webpanelLog()->error("{}:{} {} doesn't exist", ZV_HERE, path.string());
            return std::nullopt;
        }
        if (!bfs::is_regular_file(status)) {
            webpanelLog()->error("{}:{} {} isn't a regular file", ZV_HERE, path.string());
            return std::nullopt;
        }
        return path;
    }
    webpanelLog()->error("{}:{} no vol file corresponding to row={},col={}@{}", ZV_HERE, wellRow, wellColumn,
                         gridscanIndex);
    return std::nullopt;
}

QString StorageBridge::Private::viewerProgram() const
{
    const QString configured = QSettings().value(QLatin1String(VIEWER_PROGRAM_KEY)).toString();
    if (!configured.isEmpty())
        return QFileInfo(configured).absoluteFilePath();
    // Never a bare name: the search path or the current folder must not choose the program.
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("Sarnik"));
}

bool StorageBridge::Private::startViewer(const QString& token)
{
    viewerFile.clear();
    viewerPort = zv::TcpSarnikServer::findAvailableTcpPort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(TOKEN_VARIABLE), token);
    viewerProcess->setProcessEnvironment(environment);
    viewerProcess->setProgram(viewerProgram());
    viewerProcess->setArguments({QStringLiteral("--zv=OFF"), QStringLiteral("--stage=OFF"),
                                 QStringLiteral("--disableUpdate"), QStringLiteral("-p=%1").arg(viewerPort)});
    // Nobody reads the viewer's output: a pipe left full would stop the viewer at its next log
    // line. Its console lines are dropped (it keeps its own log file), its errors go on to ours.
    viewerProcess->setStandardOutputFile(QProcess::nullDevice());
    viewerProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    zv::makeChildDieWithParent(*viewerProcess);
    viewerProcess->start(QIODevice::ReadWrite);
    const bool started = viewerProcess->waitForStarted(VIEWER_START_TIMEOUT_MS);
    webpanelLog()->trace("{}:{} Sarnik started", ZV_HERE);
    if (started) {
        zv::registerChildProcess(static_cast<int>(viewerProcess->processId()));
    } else {
        webpanelLog()->error("{}:{} Could not start the viewer {}: {}", ZV_HERE, viewerProcess->program().toStdString(),
                             viewerProcess->errorString().toStdString());
        viewerPort = 0;
    }
    return started;
}

bool StorageBridge::Private::connectViewer(const QString& token)
{
    viewerClient = std::make_unique<zv::TcpSarnikClient>(viewerPort);
    connecting = true;
    viewerEndedWhileConnecting = false;
    const auto start = std::chrono::steady_clock::now();
    bool connected = false;
    // A viewer that ends while it is waited for ends the wait: its port will never answer.
    while (!viewerEndedWhileConnecting && viewerProcess->state() != QProcess::NotRunning) {
        if (viewerClient->tryConnect(VIEWER_CONNECT_SLICE, std::chrono::milliseconds(0))) {
            connected = true;
            break;
        }
        if (std::chrono::steady_clock::now() - start >= VIEWER_CONNECT_TIMEOUT)
            break;
    }
    connecting = false;
    if (connected && !viewerEndedWhileConnecting && sendCommand(QStringLiteral("auth|") + token))
        return true;
    webpanelLog()->error("{}:{} Could not connect to the viewer on port {}", ZV_HERE, viewerPort);
    endViewer();
    return false;
}

bool StorageBridge::Private::sendCommand(const QString& command)
{
    // The token line is not logged.
    if (!command.startsWith(QLatin1String("auth|")))
        webpanelLog()->trace("{}:{} sending: {}", ZV_HERE, command.toStdString());
    if (!viewerClient->sendsMessage(command + QLatin1Char('\n')))
        return false;
    viewerClient->flush();
    // The next command leaves only once this one is written.
    return viewerClient->waitForWritten(COMMAND_WRITE_TIMEOUT);
}

void StorageBridge::Private::endViewer()
{
    viewerClient.reset();
    // Ends the process and waits for it.
    if (viewerProcess->state() != QProcess::NotRunning)
        viewerProcess->close();
    viewerPort = 0;
    viewerFile.clear();
}

void StorageBridge::Private::onViewerFinished(int exitCode, QProcess::ExitStatus status)
{
    webpanelLog()->trace("{}:{} Sarnik was closed with code {} and status {}", ZV_HERE, exitCode,
                         static_cast<int>(status));
    if (connecting) {
        // The client is inside its connection wait: the connecting code drops it.
        viewerEndedWhileConnecting = true;
        return;
    }
    viewerClient.reset();
    viewerPort = 0;
    viewerFile.clear();
}

bool StorageBridge::openVolFileInSarnik(int wellRow, int wellColumn, int gridscanIndex, double frametime)
{
    return guardSlot(ZV_HERE, "openVolFileInSarnik", [&] {
        const Mode mode = m_d->coordinator.mode();
        if (mode != Mode::XVOL_READING && mode != Mode::VOL) {
            webpanelLog()->error("{}:{} openVolFileInSarnik only works with a VOL or a finished XVOL open", ZV_HERE);
            return false;
        }
        // A call that arrives while the viewer is still being connected (the wait runs this
        // thread's events) must not touch the link being built.
        if (m_d->connecting) {
            webpanelLog()->warn("{}:{} The viewer is still starting", ZV_HERE);
            return false;
        }
        // An open .vol is the one location there is to show.
        const std::optional<bfs::path> vol = mode == Mode::VOL
                                                 ? std::optional<bfs::path>(m_d->coordinator.currentFile())
                                                 : m_d->findVolFile(wellRow, wellColumn, gridscanIndex);
        if (!vol)
            return false;
        // A link whose viewer has gone is dropped: the viewer is started afresh.
        if (m_d->viewerClient && m_d->viewerProcess->state() == QProcess::NotRunning)
            m_d->endViewer();
        if (!m_d->viewerClient) {
            const QString token = detail::drawToken();
            if (!m_d->startViewer(token))
                return false;
            if (!m_d->connectViewer(token))
                return false;
        }
        const long long time = timePoint(frametime);
        const QString path = toQString(*vol);
        bool written = false;
        if (path == m_d->viewerFile) {
            written = m_d->sendCommand(QStringLiteral("setFrame|%1").arg(time));
        } else {
            written = m_d->sendCommand(QStringLiteral("openVol|%1*%2").arg(path).arg(time));
            m_d->viewerFile = written ? path : QString();
        }
        if (!written) {
            webpanelLog()->error("{}:{} The command could not be written to the viewer", ZV_HERE);
            m_d->endViewer();
        }
        return written;
    });
}

bool StorageBridge::closeFileOpenInSarnik()
{
    return guardSlot(ZV_HERE, "closeFileOpenInSarnik", [&] {
        if (!m_d->viewerClient || m_d->connecting)
            return false;
        m_d->endViewer();
        return true;
    });
}

} // namespace zv::webpanel::widgets
