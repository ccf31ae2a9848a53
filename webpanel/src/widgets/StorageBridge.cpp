#include "webpanel/widgets/StorageBridge.h"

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
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <storage/vol_files/index/FrameDescription.h>
#include <storage/vol_files/index/FramesContentMap.h>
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

namespace bfs = boost::filesystem;
using Mode = zv::storage::OpenedFilesCoordinator::Mode;

namespace {

/// The viewer's server reads its link token from this variable.
constexpr const char* TOKEN_VARIABLE = "ZV_TCP_LINK_TOKEN";
constexpr int VIEWER_START_TIMEOUT_MS = 5000;
constexpr std::chrono::seconds VIEWER_CONNECT_TIMEOUT(30);
/// One connection attempt per slice, so that a viewer that has ended stops the wait.
constexpr std::chrono::milliseconds VIEWER_CONNECT_SLICE(100);
constexpr std::chrono::milliseconds COMMAND_WRITE_TIMEOUT(5000);

bool xvolOpen(Mode mode)
{
    return mode == Mode::XVOL_WRITING || mode == Mode::XVOL_READING;
}

QString toQString(const bfs::path& path)
{
    return QString::fromStdString(path.string());
}

/// Milliseconds rounded to the nearest whole number, halves away from zero.
long long timePoint(double frametime)
{
    return std::llround(frametime);
}

} // namespace

struct StorageBridge::Private
{
    Private(StorageBridge& owner, zv::storage::OpenedFilesCoordinator& coordinator, zv::storage::RecordStore& records,
            zv::storage::FileSystem& files)
        : coordinator(coordinator), recordStore(records), fileSystem(files), bridge(&owner)
    {
    }

    zv::storage::OpenedFilesCoordinator& coordinator;
    zv::storage::RecordStore& recordStore;
    std::uint16_t viewerPort = 0;
    QString viewerFile;
    std::unique_ptr<zv::TcpSarnikClient> viewerClient;
    std::unique_ptr<zv::PreferenceStore> folderStore = std::make_unique<zv::PreferenceStore>();
    zv::AsyncFutureQueue worker;
    zv::storage::FileSystem& fileSystem;
    StorageBridge* bridge;
    QProcess* viewerProcess = nullptr;
    /// Set while the viewer is being connected: the end of its process is then only noted, and
    /// the connecting code drops the link itself.
    bool connecting = false;
    bool viewerEndedWhileConnecting = false;

    void load(const QString& path);

    std::optional<bfs::path> findVolFile(int wellRow, int wellColumn, int gridscanIndex) const;
    QString viewerProgram() const;
    bool startViewer(const QString& token);
    bool connectViewer(const QString& token);
    bool sendCommand(const QString& command);
    void endViewer();
    void onViewerFinished(int exitCode, QProcess::ExitStatus status);
};

namespace {

/// What the page tells of a file that storage refused or failed to open, with storage's reason.
QString cannotOpen(const QString& path, const QString& reason)
{
    return QStringLiteral("The file %1 cannot be opened: %2").arg(path, reason);
}

} // namespace

void StorageBridge::Private::load(const QString& path)
{
    bool success = false;
    QString message;
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Could not load file",
        [&] {
            if (QFileInfo(path).suffix() == QLatin1String("seg")) {
                logger::guard(
                    LOGGER_NAME, ZV_HERE, "Could not load file",
                    [&] {
                        try {
                            recordStore.openSegmentation(path.toStdString());
                            success = true;
                        } catch (const zv::storage::WrongFileVersion& e) {
                            message = QString::fromStdString(e.what());
                        }
                    },
                    [&] { message = QStringLiteral("The .seg file seems corrupted: ") + path; });
            } else {
                // A refusal is announced on this thread, during the load: its reason is the answer.
                const QMetaObject::Connection refusal = QObject::connect(
                    &coordinator, &zv::storage::OpenedFilesCoordinator::loadRefused,
                    [&](const QString& reason, const bfs::path&) { message = cannotOpen(path, reason); });
                const zv::RAIIGuard disconnect([] {}, [&refusal] { QObject::disconnect(refusal); });
                success = coordinator.load(path.toStdString());
            }
        },
        [&](const std::string& what) {
            success = false;
            message = cannotOpen(path, QString::fromStdString(what));
        });
    if (success)
        webpanelLog()->info("{}:{} Opened {} for the page", ZV_HERE, path.toStdString());
    emit bridge->fileLoaded(success, message);
}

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

StorageBridge::StorageBridge(WebChannelHelper& channel, zv::storage::OpenedFilesCoordinator& coordinator,
                             zv::storage::RecordStore& recordStore, zv::storage::FileSystem& fileSystem)
    : m_d(std::make_unique<Private>(*this, coordinator, recordStore, fileSystem))
{
    zv::registerStorageMetaTypes();
    m_d->viewerProcess = new QProcess(this);
    // The coordinator may emit from a thread of its own: every handler runs on this object's thread.
    connect(
        &coordinator, &zv::storage::OpenedFilesCoordinator::fileLoaded, this,
        [this](bool success) { emit fileLoaded(success, QString()); }, Qt::QueuedConnection);
    connect(
        &coordinator, &zv::storage::OpenedFilesCoordinator::fileLoadingRequest, this,
        [this](const bfs::path& path) { emit fileLoadingRequested(toQString(path)); }, Qt::QueuedConnection);
    connect(m_d->viewerProcess, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) { m_d->onViewerFinished(exitCode, status); });
    m_d->worker.start();
    channel.registerObject(QStringLiteral("storage"), this);
}

StorageBridge::~StorageBridge()
{
    m_d->worker.stopAndWait();
    m_d->folderStore.reset();
    m_d->viewerClient.reset();
    // The viewer goes with the process object; the finished handler must not run on a half
    // destroyed bridge.
    disconnect(m_d->viewerProcess, nullptr, this, nullptr);
    if (m_d->viewerProcess->state() != QProcess::NotRunning) {
        m_d->viewerProcess->kill();
        m_d->viewerProcess->waitForFinished();
    }
    delete m_d->viewerProcess;
}

void StorageBridge::closeFile()
{
    guardSlot(ZV_HERE, "closeFile", [&] { m_d->coordinator.close(false); });
}

bool StorageBridge::shouldWarnForMigration(QString path)
{
    return guardSlot(ZV_HERE, "shouldWarnForMigration", [&] {
        const bfs::path file = path.toStdString();
        return m_d->fileSystem.exists(file) && m_d->recordStore.isMigrationRequired(file);
    });
}

void StorageBridge::loadFile(QString path)
{
    guardSlot(ZV_HERE, "loadFile", [&] {
        Private* d = m_d.get();
        const QString copy = path;
        m_d->worker.enqueue<void>(std::function<void()>([d, copy] { d->load(copy); }),
                                  zv::AsyncFutureQueue::Priority::Normal);
    });
}

bool StorageBridge::closeSegmentation()
{
    return guardSlot(ZV_HERE, "closeSegmentation", [&] { return m_d->recordStore.closeCurrentSegmentation(); });
}

bool StorageBridge::hasOpenFile() const
{
    return m_d->coordinator.mode() != Mode::NO_FILE;
}

QString StorageBridge::filePath() const
{
    return guardSlot(ZV_HERE, "filePath", [&] { return toQString(m_d->coordinator.currentFile()); });
}

bool StorageBridge::allDataReconstructed() const
{
    return guardSlot(ZV_HERE, "allDataReconstructed", [&] {
        const Mode mode = m_d->coordinator.mode();
        if (xvolOpen(mode))
            return !m_d->coordinator.mainXvolFile().reconstructionNeeded();
        if (mode == Mode::VOL) {
            zv::storage::VolArchive* archive = m_d->coordinator.mainVolFile().archive();
            return archive != nullptr && archive->pendingFrames(0, -1).empty();
        }
        webpanelLog()->error("{}:{} No xvol/vol file loaded", ZV_HERE);
        return false;
    });
}

QJsonObject StorageBridge::setupMetadata() const
{
    return guardSlot(ZV_HERE, "setupMetadata", [&] {
        if (!xvolOpen(m_d->coordinator.mode())) {
            webpanelLog()->error("{}:{} SetupMetadata is only available when an XVOL file is open", ZV_HERE);
            return QJsonObject();
        }
        return propertyToQJson(m_d->coordinator.mainXvolFile().index().setupMetadata());
    });
}

QJsonObject StorageBridge::acquisitionMetadata() const
{
    return guardSlot(ZV_HERE, "acquisitionMetadata", [&] {
        std::optional<zv::SetupMetadata> setup;
        bfs::path openPath;
        if (xvolOpen(m_d->coordinator.mode())) {
            const zv::storage::AsyncXvolArchive& archive = m_d->coordinator.mainXvolFile();
            setup.emplace(archive.index().setupMetadata());
            openPath = archive.path();
        } else if (m_d->recordStore.hasSegmentationOpen()) {
            const bool read = guardSlot(
                ZV_HERE, FailureText{"Error retrieving acquisition metadata"},
                [&] {
                    const zv::storage::AcquisitionMetadataEntry entry =
                        m_d->recordStore.getCurrentSegmentation().readTransaction()->getAcquisitionMetadata();
                    setup.emplace(entry.settings, "SetupMetadata");
                    setup->gridscanOverlap().setValue(entry.gridscanOverlap);
                    openPath = m_d->recordStore.getCurrentSegmentationPath();
                    return true;
                },
                false);
            if (!read)
                return QJsonObject();
        } else {
            webpanelLog()->error("{}:{} AcquisitionMetadata is only available when an XVOL or SEG file is open",
                                 ZV_HERE);
            return QJsonObject();
        }
        const zv::AcquisitionSettings& settings = setup->acquisitionSettings();
        const auto savePath = std::static_pointer_cast<zv::SimpleProperty<bfs::path>>(settings.savePath().clone());
        savePath->setValue(openPath);
        QJsonObject result;
        const auto add = [&](const zv::Property& property) {
            result.insert(QString::fromStdString(property.name()), propertyToQJson(property));
        };
        add(settings.areas());
        add(settings.locations());
        add(settings.mountingMediumRI());
        add(settings.wellplate());
        add(*savePath);
        add(settings.measurementPeriod());
        add(setup->gridscanOverlap());
        return result;
    });
}

int StorageBridge::lastAcquisitionCycle() const
{
    return guardSlot(
        ZV_HERE, FailureText{"Could not find the last acquisition cycle"},
        [&] {
            const Mode mode = m_d->coordinator.mode();
            if (xvolOpen(mode)) {
                const zv::storage::AsyncXvolArchive& archive = m_d->coordinator.mainXvolFile();
                const int stored = archive.index().setupMetadata().acquisitionSettings().lastKnownCycle().value();
                if (stored != -1)
                    return stored;
                return archive.getCalibQualities().lastKnownCycle().value();
            }
            if (mode == Mode::VOL) {
                zv::storage::VolArchive* archive = m_d->coordinator.mainVolFile().archive();
                if (archive == nullptr)
                    return -1;
                return static_cast<int>(archive->framesContent().size()) - 1;
            }
            if (m_d->recordStore.hasSegmentationOpen()) {
                const zv::storage::AcquisitionMetadataEntry entry =
                    m_d->recordStore.getCurrentSegmentation().readTransaction()->getAcquisitionMetadata();
                const int stored = entry.settings.lastKnownCycle().value();
                if (stored != -1)
                    return stored;
                try {
                    return entry.calibQualities.lastKnownCycle().value();
                } catch (const zv::RuntimeError&) {
                    webpanelLog()->warn(
                        "{}:{} Calibration quality not available, returning the settings measurement numbers", ZV_HERE);
                    return entry.settings.measurementNumber().value() - 1;
                }
            }
            return 0;
        },
        0);
}

double StorageBridge::totalAcquisitionDuration() const
{
    return guardSlot(
        ZV_HERE, FailureText{"Could not retrieve the total duration"},
        [&] {
            if (xvolOpen(m_d->coordinator.mode()))
                return m_d->coordinator.mainXvolFile().findLastTimepoint().count() * 1000.0;
            if (m_d->recordStore.hasSegmentationOpen()) {
                const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
                std::optional<long long> lastCycle;
                for (const zv::storage::CycleLocation& point : reading->getAllCycleLocations())
                    lastCycle = std::max(lastCycle.value_or(point.first), point.first);
                double longest = 0.0;
                if (lastCycle) {
                    for (const zv::storage::LocationInfo& location : reading->getAllLocations()) {
                        try {
                            const auto annotations = reading->getMipAnnotations(
                                location.locationId, zv::CycleId(static_cast<int>(*lastCycle)));
                            longest = std::max(longest, annotations.timepoint().value().count() * 1000.0);
                        } catch (const std::exception&) {
                            // A location without a stored plane at the last cycle has no say.
                        }
                    }
                }
                return longest;
            }
            webpanelLog()->warn("{}:{} No file opened", ZV_HERE);
            return 0.0;
        },
        0.0);
}

QJsonObject StorageBridge::pauseList() const
{
    return guardSlot(ZV_HERE, "pauseList", [&] {
        if (xvolOpen(m_d->coordinator.mode()))
            return propertyToQJson(m_d->coordinator.mainXvolFile().index().pauses());
        if (m_d->recordStore.hasSegmentationOpen()) {
            return guardSlot(
                ZV_HERE, FailureText{"Error retrieving list of acquisition pauses"},
                [&] {
                    return propertyToQJson(m_d->recordStore.getCurrentSegmentation()
                                               .readTransaction()
                                               ->getAcquisitionMetadata()
                                               .pausesInfo);
                },
                QJsonObject());
        }
        webpanelLog()->error("{}:{} List of acquisition pauses is only available when a XVOL or SEG file is open",
                             ZV_HERE);
        return QJsonObject();
    });
}

QJsonObject StorageBridge::calibQualityMap() const
{
    return guardSlot(ZV_HERE, "calibQualityMap", [&] {
        if (xvolOpen(m_d->coordinator.mode()))
            return propertyToQJson(m_d->coordinator.mainXvolFile().getCalibQualities());
        if (m_d->recordStore.hasSegmentationOpen()) {
            return guardSlot(
                ZV_HERE, FailureText{"Error retrieving calib quality map"},
                [&] {
                    return propertyToQJson(m_d->recordStore.getCurrentSegmentation()
                                               .readTransaction()
                                               ->getAcquisitionMetadata()
                                               .calibQualities);
                },
                QJsonObject());
        }
        webpanelLog()->error("{}:{} CalibrationQuality map is only available when an XVOL or SEG file is open",
                             ZV_HERE);
        return QJsonObject();
    });
}

QJsonObject StorageBridge::publicMetas() const
{
    return guardSlot(ZV_HERE, "publicMetas", [&] {
        if (m_d->coordinator.mode() == Mode::VOL) {
            // A .vol keeps the same three values in its own index.
            const zv::storage::AcquisitionIndex& index = m_d->coordinator.mainVolFile().index();
            return QJsonObject{{QStringLiteral("sarnikVersion"), QString::fromStdString(index.sarnikVersion().value())},
                               {QStringLiteral("acquisitionDate"),
                                QString::fromStdString(zv::dateTimeToIsoString(index.acquisitionDate().value()))},
                               {QStringLiteral("microscopeSerial"),
                                QString::fromStdString(index.microscopeDescription().serial().value())}};
        }
        if (!xvolOpen(m_d->coordinator.mode())) {
            webpanelLog()->error("{}:{} file metadata is only available when a VOL or XVOL file is open", ZV_HERE);
            return QJsonObject();
        }
        const zv::storage::AssayIndex index = m_d->coordinator.mainXvolFile().index();
        return QJsonObject{{QStringLiteral("sarnikVersion"), QString::fromStdString(index.sarnikVersion().value())},
                           {QStringLiteral("acquisitionDate"),
                            QString::fromStdString(zv::dateTimeToIsoString(index.acquisitionDate().value()))},
                           {QStringLiteral("microscopeSerial"),
                            QString::fromStdString(index.microscopeDescription().serial().value())}};
    });
}

float StorageBridge::acquisitionSize() const
{
    return guardSlot(ZV_HERE, "acquisitionSize", [&] {
        if (!xvolOpen(m_d->coordinator.mode())) {
            webpanelLog()->error("{}:{} sizeOnDisk is only available when an XVOL file is open", ZV_HERE);
            return 0.0f;
        }
        return static_cast<float>(m_d->coordinator.mainXvolFile().index().acquisitionSize().value());
    });
}

QJsonArray StorageBridge::allImages() const
{
    QJsonArray images;
    guardSlot(ZV_HERE, "allImages", [&] {
        if (xvolOpen(m_d->coordinator.mode())) {
            for (const zv::ImageIdentifier& image : m_d->coordinator.mainXvolFile().allAvailableContents()) {
                const QString content = image.content.first == zv::ContentType::RI
                                            ? QStringLiteral("RI")
                                            : QString::fromStdString(zv::fluoChannelToString(image.content.second));
                images.append(QJsonArray{image.cycle.value(), propertyToQJson(image.location), image.index, content});
            }
            return;
        }
        if (m_d->coordinator.mode() == Mode::VOL) {
            // A .vol is one location: its frames, counted from the first, each with the time the
            // viewer shows it at (a .vol's frames need not follow a period).
            zv::storage::VolFileManager& manager = m_d->coordinator.mainVolFile();
            zv::storage::VolArchive* archive = manager.archive();
            if (archive == nullptr)
                return;
            const zv::storage::AcquisitionIndex& index = manager.index();
            const QJsonObject location = propertyToQJson(index.location());
            const int gridscan = index.gridscanIndex().value();
            const zv::storage::FramesContentMap frames = archive->framesContent();
            for (std::size_t position = 0; position < frames.size(); ++position) {
                const zv::storage::FrameDescription& frame = frames[position];
                const double milliseconds = frame.time().value().count() * 1000.0;
                const auto add = [&](const QString& content) {
                    images.append(QJsonArray{static_cast<qint64>(position), location, gridscan, content, milliseconds});
                };
                if (frame.hasRiVol().value())
                    add(QStringLiteral("RI"));
                for (std::size_t channel = 0; channel < frame.fluoChannels().size(); ++channel)
                    add(QString::fromStdString(frame.fluoChannels()[channel].value()));
            }
            return;
        }
        if (!m_d->recordStore.hasSegmentationOpen())
            return;
        guardSlot(ZV_HERE, FailureText{"Error retrieving number of cycles"}, [&] {
            const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
            for (const zv::storage::CycleLocation& point : reading->getAllCycleLocations())
                images.append(QJsonArray{static_cast<qint64>(point.first), propertyToQJson(point.second), -1,
                                         QStringLiteral("RI")});
        });
    });
    return images;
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

qint64 StorageBridge::spaceAvailableOnDiskForFile(QString file)
{
    return guardSlot(ZV_HERE, "spaceAvailableOnDiskForFile", [&] {
        const QStorageInfo volume(QFileInfo(file).absolutePath());
        // A folder that does not exist is on no volume: nothing is free there.
        return volume.isValid() ? volume.bytesAvailable() : qint64(0);
    });
}

QString StorageBridge::getSaveFileName(QString caption, QString dirKeyFromSettings, QString filter,
                                       QString suggestedPath)
{
    return guardSlot(ZV_HERE, "getSaveFileName", [&] {
        QString start = suggestedPath;
        if (start.isEmpty() && !dirKeyFromSettings.isEmpty())
            start = m_d->folderStore->getPathFromSettings(dirKeyFromSettings);
        const QString chosen = QFileDialog::getSaveFileName(nullptr, caption, start, filter);
        rememberSaveDialogPath(chosen);
        if (!chosen.isEmpty() && !dirKeyFromSettings.isEmpty())
            m_d->folderStore->setPathToSettings(dirKeyFromSettings, chosen);
        return chosen;
    });
}

QString StorageBridge::getLoadFileName(QString caption, QString dirKeyFromSettings, QString filter)
{
    return guardSlot(ZV_HERE, "getLoadFileName", [&] {
        const QString start =
            dirKeyFromSettings.isEmpty() ? QString() : m_d->folderStore->getPathFromSettings(dirKeyFromSettings);
        const QString chosen = QFileDialog::getOpenFileName(nullptr, caption, start, filter);
        if (!chosen.isEmpty() && !dirKeyFromSettings.isEmpty())
            m_d->folderStore->setPathToSettings(dirKeyFromSettings, chosen);
        return chosen;
    });
}

QString StorageBridge::getAvailableFileName(QString path)
{
    return guardSlot(ZV_HERE, "getAvailableFileName",
                     [&] { return toQString(zv::getAvailablePath(path.toStdString())); });
}

} // namespace zv::webpanel::widgets
