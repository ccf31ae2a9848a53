// The browser tests' host: a system on the emulated microscope with the page's bridges on a web
// channel, and the built page served over HTTP on 127.0.0.1 (its "qrc:///qt-js-frontend/"
// addresses rewritten to the server's own). Prints "HTTP_PORT <n>", "CHANNEL_PORT <n>" and
// "TOKEN <t>", then one line per window call of the page ("PAGE <slot>") and per start-up
// notification ("READY", "HOME_PAGE_READY"). Runs until its standard input closes. A line
// "acquire" on its standard input starts a small acquisition (DAPI over the two tiles of A1, three
// cycles two seconds apart, into an .xvol of a temporary folder) once the acquisition machine is
// idle; "ACQUIRING" and "ACQUIRED" tell its start and its return to idle, "ACQUISITION_REFUSED
// <why>" a refusal.
// The storage bridge opens files of the host's own folder: it prints "VOL_FILE <path>" of a
// small .vol it wrote, and the user's set-up folder holds one set-up, "Seed" (DAPI at every visit,
// no refractive-index shots); the page's own acquisitions may be written into
// "ACQUISITION_FOLDER <path>". A line "request-file <path>" asks the page to open that file, as
// the application does for the file of its command line ("FILE_REQUESTED <path>"); "close-files"
// closes the open file and segmentation ("FILES_CLOSED"). Every channel object is built by the
// window's own set-up (its private part) around the host's window object, on the system's
// coordinator and segmentation storage. The set-up bridges (acquisition, define focus, free navigation,
// movement control) work on the emulated stage.
// With "--bench" before the hardware options the camera is the optical bench, as in the
// applications: "acquire-ri" then starts one visit of A1 with a refractive-index shot (its
// calibration first) into "ri.xvol" of the acquisition folder, "acquire-ri-paced" three of them
// two seconds apart into "paced.xvol" (the calibration outlasts the period), "acquire-ri-grid" one
// visit over a 2 x 2 grid into "grid.xvol", "report-dac-tuning-done"
// makes the microscope report the end of a DAC tuning ("DAC_TUNING_DONE_REPORTED"), "dark-camera" darkens the bench
// ("CAMERA_DARK"), "bench-medium" tells the index of the medium the bench renders the dish in
// ("BENCH_MEDIUM <index>"), and the microscope's error that failed a run or its calibration is told as
// "MICROSCOPE_ERROR <problem>".
// The analysis engine serves "kelvo_analytics_api" over the segmentation storage of the system:
// the test protocol package and a fluorescence protocol that follows it are installed from a
// module zip and a small .xvol of two wells is the open acquisition ("ANALYTICS_READY" once both
// are done, "ANALYTICS_REFUSED <why>" otherwise); a line "open-analysis" opens that acquisition
// again ("ANALYSIS_OPEN" or "ANALYSIS_NOT_OPEN"). What the protocol servers receive is recorded in
// the file told by "SERVER_LOG <path>". A user's module zip of the test package as it is, with its
// population, is told by "USER_MODULE <path>", a zip that holds no package by "EMPTY_MODULE <path>".
// A file or folder the system would show on the desktop is told as "OPEN_URL <url>"; every load of
// an .xvol by the system's coordinator as "XVOL_LOADED <path>".
// The data operations: "open-without-projections" opens a fresh copy of the analysis acquisition
// whose .xvol lacks its projections ("PROJECTIONS_MISSING_OPEN <path>"); after "hold-mips"
// ("MIPS_HOLD_ARMED") the next projections update holds at its first location ("MIPS_HELD") until
// "release-mips" ("MIPS_RELEASED"). "open-results" opens a new segmentation file with one
// result over masks ("RESULTS_OPEN <result id> <path>"). "EXPORT_XVOL <path>" names an .xvol with
// fluorescence (two locations) to export; "accept-export" walks the open export wizard to its end
// (the fluorescence images of every slice as 16-bit 2D TIFFs, into the folder told by
// "EXPORT_ACCEPTED <folder>", or "EXPORT_REFUSED <why>" with the wizard closed). After
// "answer-file-dialog <path>" ("FILE_DIALOG_ARMED") the next file dialog that opens is answered
// with that path ("FILE_DIALOG_ANSWERED <its title>", or "FILE_DIALOG_NOT_ANSWERED <why>").
//   webpanel_testhost <page folder> [--bench] [--kelvo-models] [hardware options]
//     (default hardware: --zv ZVK2 --fluo MOCK --stage MOCK)

#include "../EmulatedSystem.h"
#include "../dataops/DataOpsFixtures.h"
#include "views/WebpanelMainWindow_P.h"

#include <webpanel/WebChannelHelper.h>
#include <webpanel/streams/CameraServer.h>
#include <webpanel/streams/PreviewServer.h>
#include <webpanel/bridges/AcquisitionBridge.h>
#include <webpanel/bridges/AcquisitionStateWrapper.h>
#include <webpanel/bridges/BackendDataStorehouse.h>
#include <webpanel/bridges/DefineFocusBridge.h>
#include <webpanel/bridges/DeviceInformations.h>
#include <webpanel/bridges/FreeNavigationBridge.h>
#include <webpanel/bridges/KelvoAnalyticsBridge.h>
#include <webpanel/bridges/MovementControl.h>
#include <webpanel/bridges/FluoSetupStateWrapper.h>
#include <webpanel/bridges/OfflineReconstruction.h>
#include <webpanel/bridges/QStateWrapper.h>
#include <webpanel/bridges/MountingMediumEnumerator.h>
#include <webpanel/bridges/StorageBridge.h>
#include <webpanel/bridges/WebpanelSystem.h>
#include <webpanel/bridges/WellplateCatalogue.h>

#include <acquisition/FreeNavigation.h>
#include <acquisition/StageControl.h>
#include <acquisition/StageWrapper.h>
#include <acquisition/focus/DefineFocusHelper.h>
#include <acquisition/state/WhiteLightState.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>
#include <cuda/Cuda.h>
#include <data_ops/LogAndThrow.h>
#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>
#include <exportwizard/ExportWizard.h>
#include <hardware/testbench/BenchEmulation.h>
#include <hardware/testbench/OpticalBench.h>
#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/KelvoAnalyticsMetaTypes.h>
#include <kelvo_analytics/protocols/PythonDistrib.h>
#include <kelvo_analytics/testing/DiscVolumes.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>
#include <logging/Logger.h>
#include <zvtools/TState.h>
#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <logging/Logger.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <storage/definitions/SetupMetadataIo.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/DispatchFixtures.h>
#include <storage/utils/FileSystem.h>
#include <testsupport/CallOnLogLine.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/operations.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStringListModel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWizardPage>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

/// The window of the page, as far as the page's buttons reach it, and its start-up signals.
class HostWindow : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void ready();
    void homePageReady();

public slots:
    void showMinimized() { say("PAGE showMinimized"); }
    void showMaximized()
    {
        m_maximized = true;
        say("PAGE showMaximized");
    }
    void showNormal()
    {
        m_maximized = false;
        say("PAGE showNormal");
    }
    bool isMaximized()
    {
        say("PAGE isMaximized");
        return m_maximized;
    }
    bool close()
    {
        say("PAGE close");
        return true;
    }

private:
    bool m_maximized = false;
};

/// Where the desktop would open a folder or a file: the host tells it instead.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void open(const QUrl& url) { say(QStringLiteral("OPEN_URL %1").arg(url.toString())); }
};

/// GET of the files of one folder; anything else, or a path that leaves the folder, is refused.
class PageServer : public QObject
{
public:
    explicit PageServer(const QString& folder) : m_folder(QDir(folder).canonicalPath())
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }

private:
    void answer(QTcpSocket* socket)
    {
        QByteArray& request = m_pending[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        m_pending.remove(socket);
        if (words.size() < 2 || words[0] != "GET") {
            reply(socket, "405 Method Not Allowed", "text/plain", "only GET");
            return;
        }
        QString path = QString::fromUtf8(words[1]);
        path = path.left(path.indexOf(QLatin1Char('?')) < 0 ? path.size() : path.indexOf(QLatin1Char('?')));
        if (path == QLatin1String("/"))
            path = QStringLiteral("/index.html");
        const QString file = QFileInfo(m_folder + path).canonicalFilePath();
        if (file.isEmpty() || !file.startsWith(m_folder + QLatin1Char('/'))) {
            reply(socket, "404 Not Found", "text/plain", "not found");
            return;
        }
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly)) {
            reply(socket, "404 Not Found", "text/plain", "not found");
            return;
        }
        QByteArray body = source.readAll();
        QByteArray type = "application/octet-stream";
        if (file.endsWith(QLatin1String(".html"))) {
            type = "text/html; charset=utf-8";
            body.replace("qrc:///qt-js-frontend/", "/");
        } else if (file.endsWith(QLatin1String(".js"))) {
            type = "text/javascript; charset=utf-8";
        } else if (file.endsWith(QLatin1String(".css"))) {
            type = "text/css; charset=utf-8";
        }
        reply(socket, "200 OK", type, body);
    }

    static void reply(QTcpSocket* socket, const QByteArray& status, const QByteArray& type, const QByteArray& body)
    {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type
                      + "\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QString m_folder;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

/// DAPI over the two tiles of A1 of the plate near the stage's rest (one location: no autofocus),
/// three cycles two seconds apart, into folder; in focus a millimetre below rest.
void startSmallAcquisition(zv::webpanel::test::EmulatedSystem& emulated, const QString& folder)
{
    const zv::Position rest = emulated.system->morvane().stagePosition();
    const zv::Location a1(zv::WellAddress(0, 0, ""), zv::Position(), 0, "location", "Location");
    const zv::acquisition::ParametrizedAreaList areas(zv::acquisition::ParametrizedArea(
        "A1", zv::acquisition::test::grid2x1(), 0, zv::FluoParametersList(zv::acquisition::test::dapiEveryVisit()),
        zv::WellAddress(0, 0, ""), zv::WellAddress(0, 0, ""), zv::acquisition::ParametrizedArea::UserAnnotations()));
    zv::FocusInfo inFocus;
    inFocus.z = rest.coord(zv::Axis::Z).count() - 1e-3;
    const zv::AcquisitionSettings settings(zv::AcquisitionSettings::Seconds(2.0), 3, -1, "No medium", zv::RIType(1.33),
                                           false, boost::filesystem::path((folder + "/live.xvol").toStdString()),
                                           zv::LocationList(a1), zv::acquisition::test::plateFor(rest, {a1}), false,
                                           areas);
    try {
        emulated.api().startAcquiring(zv::SetupMetadata(settings, "Set-up"),
                                      zv::FocusMap(std::map<zv::Location, zv::FocusInfo>{{a1, inFocus}}));
    } catch (const std::exception& e) {
        say(QStringLiteral("ACQUISITION_REFUSED %1").arg(QString::fromUtf8(e.what())));
    }
}

/// The 2 x 2 grid of tiles 20 um apart, towards negative coordinates.
zv::acquisition::GridScan grid2x2()
{
    std::vector<zv::Size2DProperty> tiles;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            tiles.emplace_back(zv::Distance(-2e-5 * i), zv::Distance(-2e-5 * j), "pos_" + std::to_string(j * 2 + i),
                               "");
    return zv::acquisition::GridScan(tiles);
}

/// Visits of A1 of the plate near the stage's rest with a refractive-index shot alone, in focus
/// where the stage stands, into folder: one into "ri.xvol", three cycles two seconds apart
/// (paced) into "paced.xvol", or one over a 2 x 2 grid (grid) into "grid.xvol".
void startRiShot(zv::webpanel::test::EmulatedSystem& emulated, const QString& folder, bool paced, bool grid = false)
{
    const zv::Position rest = emulated.system->morvane().stagePosition();
    const zv::Location a1(zv::WellAddress(0, 0, ""), zv::Position(), 0, "location", "Location");
    const zv::acquisition::ParametrizedAreaList areas(zv::acquisition::ParametrizedArea(
        "A1", grid ? grid2x2() : zv::acquisition::GridScan(), 1, zv::FluoParametersList(), zv::WellAddress(0, 0, ""),
        zv::WellAddress(0, 0, ""), zv::acquisition::ParametrizedArea::UserAnnotations()));
    zv::FocusInfo inFocus;
    inFocus.z = rest.coord(zv::Axis::Z).count();
    const QString file = folder + (paced ? "/paced.xvol" : grid ? "/grid.xvol" : "/ri.xvol");
    const zv::AcquisitionSettings settings(zv::AcquisitionSettings::Seconds(paced ? 2.0 : 1.0), paced ? 3 : 1, -1,
                                           "No medium", zv::RIType(1.337), false,
                                           boost::filesystem::path(file.toStdString()), zv::LocationList(a1),
                                           zv::acquisition::test::plateFor(rest, {a1}), false, areas);
    try {
        emulated.api().startAcquiring(zv::SetupMetadata(settings, "Refractive index"),
                                      zv::FocusMap(std::map<zv::Location, zv::FocusInfo>{{a1, inFocus}}));
    } catch (const std::exception& e) {
        say(QStringLiteral("ACQUISITION_REFUSED %1").arg(QString::fromUtf8(e.what())));
    }
}

/// The host's small acquisition of two wells for the analyses: four single locations, two cycles,
/// discs the test protocol counts.
zv::data_ops::testing::ExperimentPlan analysisPlan()
{
    namespace builders = zv::data_ops::testing;
    builders::ExperimentPlan plan;
    plan.locations = {builders::locationAt(1, 2, 0), builders::locationAt(1, 2, 1), builders::locationAt(2, 4, 0),
                      builders::locationAt(2, 4, 1)};
    plan.areas = {builders::namedArea("singles", 1, 0, 2, 7, builders::rasterGrid(1, 1))};
    plan.cycles = 2;
    plan.voxel = [](const zv::Location& location, int, int cycle, int, int row, int column) {
        return zv::kelvo_analytics::testing::discVoxel(location, cycle, row, column);
    };
    return plan;
}

/// The interpreter version the fluorescence follow-up names: its distribution in the module holds
/// no interpreter, the system's stands in for it (linkFluoPython).
constexpr const char* kFluoPython = "3.11.2";

/// The fluorescence protocol that follows the test package's analysis: the same package (whose
/// server answers the fluorescence routes), a protocol of its own that names the package as its
/// parent, with nothing to install beyond the standard modules.
zv::kelvo_analytics::testing::PackageFiles fluoPackage(zv::kelvo_analytics::testing::PackageFiles files)
{
    QJsonObject metadata = QJsonDocument::fromJson(files.at("metadata.json")).object();
    const QJsonObject parent{{"name", metadata["protocol_name"]},
                             {"uuid", metadata["protocol_uuid"]},
                             {"compatible_version_major", metadata["protocol_version_major"]}};
    metadata["protocol_name"] = "Cell count fluorescence";
    metadata["protocol_uuid"] = "9d4b7e21-3c6a-4f08-b5d2-7e1a0c93f4b6";
    metadata["api_version"] = 6;
    metadata["protocol_type"] = "Fluo";
    metadata["bindings_version"] = "";
    metadata["python_version"] = kFluoPython;
    metadata["parent_protocol"] = parent;
    files["metadata.json"] = QJsonDocument(metadata).toJson();
    files["requirements.txt"] = "# nothing beyond the standard modules\n";
    return files;
}

/// The installed distribution's interpreter, the system's.
bool linkFluoPython()
{
    const auto distribution = zv::kelvo_analytics::PythonDistrib::fromFullString(kFluoPython);
    // A program of its own where the distribution puts its interpreter: a link there is refused.
    return zv::kelvo_analytics::testing::placePythonLauncher(distribution->exe());
}

/// Holds the projections update at its first location once armed, until released (or a
/// minute has passed): a cancel given meanwhile is seen at the next location.
class MipsHold
{
public:
    void arm()
    {
        const std::lock_guard lock(m_mutex);
        m_armed = true;
        m_released = false;
    }

    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    /// On the update's thread, as it starts on a location.
    void reached()
    {
        std::unique_lock lock(m_mutex);
        if (!m_armed)
            return;
        m_armed = false;
        say(QStringLiteral("MIPS_HELD"));
        m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_released; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_released = false;
};

/// Clicks the button of the wizard's current page whose text is text, unless it is checked.
bool choose(QWizardPage* page, const QString& text)
{
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if (button->text() == text) {
            if (!button->isChecked())
                button->click();
            return true;
        }
    }
    return false;
}

/// The export wizard on screen, as a user answers it: every location, the fluorescence images of
/// every slice, 16-bit 2D TIFFs, the folder entered through its dialog; Finish once the export
/// has ended. Says "EXPORT_ACCEPTED <folder>", or "EXPORT_REFUSED <why>" and closes the wizard.
void acceptExport(const QString& folder)
{
    using zv::export_core::gui::ExportWizard;
    ExportWizard* wizard = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = dynamic_cast<ExportWizard*>(widget); found != nullptr && found->isVisible())
            wizard = found;
    }
    if (wizard == nullptr) {
        say(QStringLiteral("EXPORT_REFUSED no export wizard is open"));
        return;
    }
    const auto refuse = [wizard](const QString& why) {
        say(QStringLiteral("EXPORT_REFUSED %1 (page %2)").arg(why).arg(wizard->currentId()));
        wizard->reject();
    };
    for (int guard = 0; guard < 10 && wizard->currentId() != ExportWizard::NAMING_PAGE; ++guard) {
        QWizardPage* page = wizard->currentPage();
        if (wizard->currentId() == ExportWizard::CONTENT_PAGE && !choose(page, QStringLiteral("Fluo Channel FITC")))
            return refuse(QStringLiteral("no fluorescence to export"));
        if (wizard->currentId() == ExportWizard::SLICING_PAGE) {
            auto* all = page->findChild<QAbstractButton*>(QStringLiteral("btnAll"));
            if (all == nullptr)
                return refuse(QStringLiteral("no choice of every slice"));
            all->click();
        }
        if (wizard->currentId() == ExportWizard::FORMAT_PAGE && !choose(page, QStringLiteral("2D Tiff, 16-bits")))
            return refuse(QStringLiteral("no 16-bit TIFF format"));
        const int before = wizard->currentId();
        wizard->button(QWizard::NextButton)->click();
        if (wizard->currentId() == before)
            return refuse(QStringLiteral("the page does not accept its choice"));
    }
    if (wizard->currentId() != ExportWizard::NAMING_PAGE)
        return refuse(QStringLiteral("the naming page is not reached"));
    {
        zv::test::ModalDriver driver;
        zv::test::ModalAnswer answer;
        answer.path = folder;
        driver.answerNext(answer);
        auto* root = wizard->currentPage()->findChild<QPushButton*>(QStringLiteral("btnRoot"));
        if (root == nullptr)
            return refuse(QStringLiteral("no folder button"));
        root->click();
        if (!driver.waitUntilDone())
            return refuse(QStringLiteral("the folder dialog was not answered"));
    }
    wizard->button(QWizard::CommitButton)->click();
    if (wizard->currentId() != ExportWizard::EXPORTING_PAGE)
        return refuse(QStringLiteral("the export does not start"));
    // The export runs in the background: its page's title tells its end.
    QPointer<ExportWizard> watched(wizard);
    auto* poll = new QTimer(wizard);
    const auto started = std::chrono::steady_clock::now();
    QObject::connect(poll, &QTimer::timeout, wizard, [watched, poll, started, folder, refuse] {
        QWizardPage* exporting = watched->currentPage();
        if (exporting->title() == QLatin1String("Exporting. Please wait.")) {
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(45)) {
                poll->stop();
                refuse(QStringLiteral("the export did not end"));
            }
            return;
        }
        poll->stop();
        if (exporting->title() != QLatin1String("Export finished")) {
            const auto* errors = exporting->findChild<QListView*>();
            const auto* model = errors ? qobject_cast<QStringListModel*>(errors->model()) : nullptr;
            return refuse(model ? model->stringList().join(QStringLiteral("; ")) : exporting->title());
        }
        watched->button(QWizard::FinishButton)->click();
        say(QStringLiteral("EXPORT_ACCEPTED %1").arg(folder));
    });
    poll->start(50);
}

} // namespace

int main(int argc, char** argv)
{
    zv::test::isolateUserFolders();
    ::setenv("ZV_CAMERA_NETWORK_DISCOVERY", "0", 0);
    // The host back-end's one device, as the emulated acquisitions run on (the acquisition Api
    // refuses to acquire without a device).
    ::setenv("ZV_GPU_DEVICES", "name=Host GPU,cc=8.6,sm=16,mem=8GiB", 0);
    // A widgets application, as the analysis application is: the export wizard is a dialog, and a
    // finished extraction shows its folder through the desktop's services.
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    // The host has no window of its own: a closed dialog (the export wizard) must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    zv::logger::init();
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: %s <page folder> [hardware options]\n", argv[0]);
        return 2;
    }
    QStringList hardware = arguments.mid(2);
    const bool bench = hardware.removeAll(QStringLiteral("--bench")) > 0;
    // The models the analysis application drives, as it accepts them: another one is not compatible.
    const bool kelvoModels = hardware.removeAll(QStringLiteral("--kelvo-models")) > 0;
    if (hardware.isEmpty())
        hardware = {"--zv", "ZVK2", "--fluo", "MOCK", "--stage", "MOCK"};

    zv::test::IsolatedSettings settings;
    // The GPU layer, as the application's start-up sets it up before the system: without it the
    // acquisition machine rests where nothing, white light included, can start.
    zv::Cuda::init();
    // As the application does before its system: the opened files' processing needs a scheduler.
    zv::processing::Scheduler::configure_scheduler<zv::processing::NonThreadedScheduler>();
    zv::webpanel::test::EmulatedSystem emulated(
        hardware, bench ? zv::ZVSystem::EmulatedCamera::OpticalBench : zv::ZVSystem::EmulatedCamera::MockData,
        kelvoModels ? std::set<zv::ZvModel>{zv::ZvModel::ZVK1, zv::ZvModel::ZVK2, zv::ZvModel::ZVK6}
                    : zv::webpanel::test::EmulatedSystem::everyModel());
    if (hardware.contains("ZVK2") && !emulated.waitConfigured()) {
        std::fprintf(stderr, "the emulated microscope did not come up\n");
        return 1;
    }
    UrlCatcher urls;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &urls, "open");
    auto helper = zv::webpanel::WebChannelHelper::create(0);
    HostWindow window;
    QObject::connect(&window, &HostWindow::ready, [] { say("READY"); });
    QObject::connect(&window, &HostWindow::homePageReady, [] { say("HOME_PAGE_READY"); });
    helper->registerObject(QStringLiteral("page"), &window);
    zv::acquisition::Api& api = emulated.api();

    zv::test::TemporaryDir files;
    // What the test package's protocol servers receive, rewritten whole after each request.
    const auto serverLog = files / "protocol-server.json";
    ::setenv("KELVO_TEST_SERVER_LOG", serverLog.c_str(), 1);
    const auto volFile = files / "three time points.vol";
    zv::test::writeAcquisition(volFile.string(), zv::test::volumeSeries(3));
    // The set-up screen starts from this set-up: without refractive-index shots its acquisitions
    // need no calibration.
    zv::AcquisitionSettings seedSettings(std::chrono::duration<double>(2.0), 3, -1, 0, "water", zv::RIType(1.33), false,
                                         zv::FluoParametersList(zv::acquisition::test::dapiEveryVisit()), "/data/run");
    seedSettings.wellplate() = api.wellplateCatalogue().begin()->second;
    zv::SetupMetadata seed(seedSettings, "Seed");
    seed.userNotes().setValue("seeded by the host");
    zv::setupStandardFolders(false);
    if (!zv::storage::saveSetupMetadata(seed, zv::getSetupMetadatasDirPath())) {
        std::fprintf(stderr, "cannot write the seed set-up\n");
        return 1;
    }

    // The analysis engine on the system's segmentation storage.
    zv::setupStandardFolders(true);
    zv::registerKelvoAnalyticsMetaTypes();
    auto engine = zv::kelvo_analytics::createKelvoAnalytics(emulated.system->segStorage(),
                                                            emulated.system->openedFilesCoordinator());

    // Every channel object as the window builds them, around the host's window.
    auto members = std::make_unique<zv::webpanel::views::WebpanelMainWindow_P>(*helper, window, api, *engine);
    members->setupWidgets(emulated.system->morvaneInfo(), api, emulated.system->openedFilesCoordinator(),
                          emulated.system->segStorage(), emulated.system->storageImageDispatcher(), false, false,
                          std::nullopt);
    members->setupStreams(api, emulated.system->openedFilesCoordinator(), emulated.system->segStorage());
    new zv::webpanel::widgets::MountingMediumEnumerator(*helper, &window);
    emulated.system->updateImageRouting(members->imageDispatcher());
    zv::webpanel::streams::CameraServer& camera = *members->cameraServer;
    zv::webpanel::widgets::AcquisitionStateWrapper& acquiring = members->acquisitionBridge->acquiringStateWrapper();
    zv::webpanel::widgets::KelvoAnalyticsBridge& analytics = *members->analyticsBridge;

    QTemporaryDir acquisitions;
    bool acquired = false;
    QObject::connect(&acquiring, &zv::webpanel::widgets::AcquisitionStateWrapper::acquisitionAcquiring, [&acquired] {
        acquired = true;
        say("ACQUIRING");
    });
    QObject::connect(api.idleState(), &QAbstractState::entered, [&acquired] {
        if (acquired)
            say("ACQUIRED");
    });
    // The microscope's own words, as the state has them: the page is held against these.
    zv::acquisition::AcquisitionState* acquisitionState = api.acquiringState();
    QObject::connect(acquisitionState, &zv::acquisition::AcquisitionState::acquisitionError, [](const ZVError& error) {
        say(QStringLiteral("MICROSCOPE_ERROR %1").arg(QString::fromStdString(error.problem)));
    });
    QObject::connect(acquisitionState, &zv::acquisition::AcquisitionState::acquisitionFinished, [acquisitionState] {
        if (const std::optional<ZVError> error = acquisitionState->lastCalibrationError())
            say(QStringLiteral("MICROSCOPE_ERROR %1").arg(QString::fromStdString(error->problem)));
    });

    // The test package installed (without populations of its own, as its full runs are made),
    // with its fluorescence follow-up, and a small acquisition open.
    const auto xvol = files / "analysis" / "plate.xvol";
    {
        zv::data_ops::testing::writeExperiment(xvol.string(), analysisPlan());
        auto package = zv::kelvo_analytics::testing::testPackage();
        QJsonObject metadata = QJsonDocument::fromJson(package.at("metadata.json")).object();
        metadata.remove("populations");
        package["metadata.json"] = QJsonDocument(metadata).toJson();
        const auto module = files / "cellcount.zip";
        zv::kelvo_analytics::testing::writeModule(
            module.string(),
            {{"6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10_1-0_cellcount.ka", zv::kelvo_analytics::testing::zipBytes(package)},
             {"9d4b7e21-3c6a-4f08-b5d2-7e1a0c93f4b6_1-0_cellfluo.ka",
              zv::kelvo_analytics::testing::zipBytes(fluoPackage(package))},
             {"libs/" + zv::kelvo_analytics::PythonDistrib::fromFullString(kFluoPython)->packageName(),
              zv::kelvo_analytics::testing::zipBytes({{"lib/README", "the system's interpreter"}})}});
        QObject::connect(
            &engine->events(), &zv::kelvo_analytics::KelvoAnalyticsEvents::applicationModuleLoaded, &analytics,
            [&, xvol](bool success, QString message, int) {
                if (!success) {
                    say(QStringLiteral("ANALYTICS_REFUSED %1").arg(message));
                } else if (!linkFluoPython()) {
                    say(QStringLiteral("ANALYTICS_REFUSED no interpreter for the fluorescence protocol"));
                } else if (!emulated.system->openedFilesCoordinator().load(xvol.string())) {
                    say(QStringLiteral("ANALYTICS_REFUSED the acquisition does not open"));
                } else {
                    say(QStringLiteral("ANALYTICS_READY"));
                }
            },
            Qt::SingleShotConnection);
        engine->installApplicationModule(module.string());
    }
    // What a user installs from the page: the test package as it is (its population declared),
    // and a zip that holds no package at all.
    const auto userModule = files / "modules" / "cellcount-user.zip";
    const auto emptyModule = files / "modules" / "no-package.zip";
    std::filesystem::create_directories(userModule.parent_path());
    zv::kelvo_analytics::testing::writeModule(
        userModule.string(), {{"6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10_1-0_cellcount.ka",
                               zv::kelvo_analytics::testing::zipBytes(zv::kelvo_analytics::testing::testPackage())}});
    zv::kelvo_analytics::testing::writeModule(emptyModule.string(), {{"README.txt", "no protocol here"}});

    // The data operations' files: an .xvol with fluorescence to export, and a log hook that holds
    // a projections update where the test wants to cancel it (set before any update runs).
    zv::webpanel::test::DataOpsFixtures::write();
    const auto exportXvol = zv::webpanel::test::DataOpsFixtures::copyXvol("complete", files / "export");
    const auto exports = files / "exported";
    int freshFolders = 0;
    MipsHold mipsHold;
    zv::data_ops::opsLog()->set_level(spdlog::level::debug);
    zv::data_ops::opsLog()->sinks().push_back(
        std::make_shared<zv::test::CallOnLogLine>("Recomputing the MIPs of", [&mipsHold] { mipsHold.reached(); }));
    QObject::connect(
        &emulated.system->openedFilesCoordinator(), &zv::storage::OpenedFilesCoordinator::xvolLoaded, &window,
        [&emulated] {
            say(QStringLiteral("XVOL_LOADED %1")
                    .arg(QString::fromStdString(emulated.system->openedFilesCoordinator().currentFile().string())));
        });

    PageServer server(arguments.at(1));
    if (!server.listen()) {
        std::fprintf(stderr, "cannot serve the page\n");
        return 1;
    }
    const QRegularExpression tokenPattern(QStringLiteral("zv_channel_token = '([^']*)'"));
    const QString token = tokenPattern.match(helper->script().sourceCode()).captured(1);
    say(QStringLiteral("HTTP_PORT %1").arg(server.port()));
    say(QStringLiteral("CHANNEL_PORT %1").arg(helper->serverUrl().port()));
    say(QStringLiteral("TOKEN %1").arg(token));
    say(QStringLiteral("VOL_FILE %1").arg(QString::fromStdString(volFile.string())));
    say(QStringLiteral("ACQUISITION_FOLDER %1").arg(acquisitions.path()));
    say(QStringLiteral("EXPORT_XVOL %1").arg(QString::fromStdString(exportXvol.string())));
    say(QStringLiteral("SERVER_LOG %1").arg(QString::fromStdString(serverLog.string())));
    say(QStringLiteral("USER_MODULE %1").arg(QString::fromStdString(userModule.string())));
    say(QStringLiteral("EMPTY_MODULE %1").arg(QString::fromStdString(emptyModule.string())));

    // The Api refuses a start outside idle, and the machine waits for the device until the
    // emulated microscope is ready, which may be after the page has come up; idle entered with a
    // microscope not ready yet goes back to waiting through a transition of its own, handled
    // before a check posted after the entry.
    enum class Run
    {
        Small,
        RefractiveIndex,
        PacedRefractiveIndex,
        GridRefractiveIndex,
    };
    std::function<void(Run)> startWhenIdle;
    startWhenIdle = [&](Run run) {
        if (api.idleState()->active()) {
            if (run == Run::Small)
                startSmallAcquisition(emulated, acquisitions.path());
            else
                startRiShot(emulated, acquisitions.path(), run == Run::PacedRefractiveIndex,
                            run == Run::GridRefractiveIndex);
            return;
        }
        std::fprintf(stderr, "the acquisition waits for idle (%s)\n",
                     api.waitForDeviceState()->active() ? "waiting for the device" : "busy");
        QObject::connect(
            api.idleState(), &QAbstractState::entered, &window,
            [&, run] { QTimer::singleShot(0, &window, [&, run] { startWhenIdle(run); }); }, Qt::SingleShotConnection);
    };
    // The file dialog the page opens next, answered as a user answers it.
    std::unique_ptr<zv::test::ModalDriver> fileDialog;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray commands;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::quit();
            return;
        }
        commands.append(buffer, count);
        qsizetype end;
        while ((end = commands.indexOf('\n')) >= 0) {
            const QByteArray command = commands.left(end).trimmed();
            commands.remove(0, end + 1);
            if (command == "acquire")
                startWhenIdle(Run::Small);
            if (command == "acquire-ri")
                startWhenIdle(Run::RefractiveIndex);
            if (command == "acquire-ri-paced")
                startWhenIdle(Run::PacedRefractiveIndex);
            if (command == "acquire-ri-grid")
                startWhenIdle(Run::GridRefractiveIndex);
            if (command == "report-dac-tuning-done") {
                // The microscope's report of a DAC tuning's end, which a running program may not await.
                emit emulated.system->morvane().dacTuningDone();
                say("DAC_TUNING_DONE_REPORTED");
            }
            if (command == "bench-medium") {
                // The index of the dish's medium the bench renders, whatever a set-up says of it.
                if (const auto lit = zv::devices::bench::installedRunBench())
                    say(QStringLiteral("BENCH_MEDIUM %1").arg(lit->optics().medium, 0, 'f', 4));
                else
                    say("NO_BENCH");
            }
            if (command == "dark-camera") {
                if (const auto lit = zv::devices::bench::installedRunBench()) {
                    zv::devices::bench::BenchTruth truth = lit->truth();
                    truth.countScale = 0;
                    lit->setTruth(truth);
                    say("CAMERA_DARK");
                } else {
                    say("NO_BENCH");
                }
            }
            if (command.startsWith("request-file ")) {
                // As the application asks once the home page is up, for the file of its command line.
                const QString path = QString::fromUtf8(command.mid(static_cast<qsizetype>(sizeof "request-file")));
                emulated.system->requestLoadFile(boost::filesystem::path(path.toStdString()));
                say(QStringLiteral("FILE_REQUESTED %1").arg(path));
            }
            if (command.startsWith("answer-file-dialog ")) {
                zv::test::ModalAnswer answer;
                answer.path = QString::fromUtf8(command.mid(static_cast<qsizetype>(sizeof "answer-file-dialog")));
                fileDialog = std::make_unique<zv::test::ModalDriver>();
                fileDialog->onHandled([](const zv::test::ModalRecord& record) {
                    say(record.answered ? QStringLiteral("FILE_DIALOG_ANSWERED %1").arg(record.windowTitle)
                                        : QStringLiteral("FILE_DIALOG_NOT_ANSWERED %1").arg(record.problem));
                });
                fileDialog->answerNext(answer);
                say(QStringLiteral("FILE_DIALOG_ARMED"));
            }
            if (command == "close-files") {
                emulated.system->segStorage().closeCurrentSegmentation();
                emulated.system->openedFilesCoordinator().close(false);
                say("FILES_CLOSED");
            }
            if (command == "open-analysis") {
                emulated.system->segStorage().closeCurrentSegmentation();
                emulated.system->openedFilesCoordinator().close(false);
                say(emulated.system->openedFilesCoordinator().load(xvol.string()) ? "ANALYSIS_OPEN"
                                                                                  : "ANALYSIS_NOT_OPEN");
            }
            if (command == "open-without-projections") {
                emulated.system->segStorage().closeCurrentSegmentation();
                emulated.system->openedFilesCoordinator().close(false);
                zv::data_ops::testing::ExperimentPlan plan = analysisPlan();
                // Enough slices for the projections to be computed again, fluorescence images
                // (images the update can start from); the calibration qualities make the .xvol
                // incomplete without the projections.
                plan.depth = 32;
                plan.channels = {zv::FluoChannel::GFP};
                plan.areas = {zv::data_ops::testing::namedArea("singles", 1, 0, 2, 7,
                                                               zv::data_ops::testing::rasterGrid(1, 1), plan.channels)};
                plan.projections = false;
                plan.calibQualities = true;
                const auto incomplete = files / ("projections-" + std::to_string(++freshFolders)) / "plate.xvol";
                zv::data_ops::testing::writeExperiment(incomplete.string(), plan);
                say(emulated.system->openedFilesCoordinator().load(incomplete.string())
                        ? QStringLiteral("PROJECTIONS_MISSING_OPEN %1").arg(QString::fromStdString(incomplete.string()))
                        : QStringLiteral("PROJECTIONS_MISSING_NOT_OPEN"));
            }
            if (command == "hold-mips") {
                mipsHold.arm();
                say("MIPS_HOLD_ARMED");
            }
            if (command == "release-mips") {
                mipsHold.release();
                say("MIPS_RELEASED");
            }
            if (command == "open-results") {
                emulated.system->segStorage().closeCurrentSegmentation();
                const auto folder = files / ("results-" + std::to_string(++freshFolders));
                std::filesystem::create_directories(folder);
                const auto seg = folder / "file.seg";
                const zv::storage::ResultId result = zv::webpanel::test::DataOpsFixtures::fillSegmentation(
                    emulated.system->segStorage().openSegmentation(seg.string()));
                say(QStringLiteral("RESULTS_OPEN %1 %2").arg(result.value()).arg(QString::fromStdString(seg.string())));
            }
            if (command == "accept-export") {
                std::filesystem::create_directories(exports);
                acceptExport(QString::fromStdString(exports.string()));
            }
        }
    });
    const int code = QCoreApplication::exec();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    camera.stopStreaming();
    emulated.system->updateImageRouting(emulated.system->storageImageDispatcher());
    members.reset();
    return code;
}

#include "TestHost.moc"
