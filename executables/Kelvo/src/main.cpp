// Kelvo, the analysis application: the crash-guarded entry, then the start-up of the system, the
// analysis engine, the local HTTP API, the updater and the web main window, the event loop and the
// shutdown in a fixed order.

#include <appentry/AppStart.h>
#include <appentry/GuardedMain.h>

#include <system/ZVSystem.h>
#include <system/ZVSystemArguments.h>
#include <webpanel/WebpanelArguments.h>
#include <webpanel/views/WebpanelMainWindow.h>

#include <acquisition/AcquisitionMetaTypes.h>
#include <algochain/AlgoChainMetaTypes.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/sarnik/zv_paths.h>
#include <devices/DevicesMetaTypes.h>
#include <devices/utils/MorvaneDatabase.h>
#include <diagnostics/Diagnose.h>
#include <foundation/FeatureFlagsRegistry.h>
#include <foundation/ProcessUtils.h>
#include <foundation/TestingConfiguration.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <gui/GuiCallbacks.h>
#include <gui/QLoggerWidget.h>
#include <gui/Stylesheets.h>
#include <hardware/factory/CameraSdkGuard.h>
#include <hardware/factory/HardwareArguments.h>
#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/KelvoAnalyticsInformer.h>
#include <kelvo_analytics/protocols/KelvoAnalyticsMetaTypes.h>
#include <logging/Logger.h>
#include <networking/KelvoServer.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>
#include <sarnikui/KelvoUiImpl.h>
#include <singleapplication/SingleApplication.h>
#include <storage/StorageMetaTypes.h>
#include <storage/utils/ZipExtractor.h>
#include <zvpaths/ZvPaths.h>
#include <zvpython/Python.h>
#include <zvtools/AppInfo.h>
#include <zvtools/CallbacksRegistry.h>
#include <zvtools/CommandLineParser.h>
#include <zvtools/KelvoUpdaterInstaller.h>
#include <zvtools/MetaTypes.h>
#include <zvtools/ZVToolsArguments.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSplashScreen>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <optional>
#include <set>

namespace {

// Models 3, 4 and 5: the microscopes this application drives, whatever the accept-all option says.
const std::set<zv::ZvModel> ACCEPTED_MODELS{zv::ZvModel::ZVK1, zv::ZvModel::ZVK2, zv::ZvModel::ZVK6};

// The updater shipped with this build, and its package beside the binaries.
constexpr zv::VersionNumber PACKAGED_UPDATER_VERSION(1, 0, 0, 25);
const char* const PACKAGED_UPDATER_PACKAGE = "KelvoUpdater-1.0.0.25.zip";

const char* const UPDATER_TITLE = "Kelvo Updater";
const char* const UPDATER_PROBLEM = "A problem occurred while checking for updates.";

auto log()
{
    return zv::logger::getLogger("Kelvo");
}

/// The user's last window size, kept in the settings.
const char* const WINDOW_SIZE_KEY = "window/size";
/// The first size, as a share of the screen's free area: room for the page's screens.
constexpr double FIRST_SIZE_SHARE = 0.8;

/// The window at the size the user left it (the first time, most of the screen), within the
/// screen's free area and centred on it.
void placeWindow(QWidget& window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    QSize size = QSettings().value(WINDOW_SIZE_KEY).toSize();
    if (!size.isValid() || size.isEmpty())
        size = (QSizeF(available.size()) * FIRST_SIZE_SHARE).toSize();
    size = size.boundedTo(available.size()).expandedTo(window.minimumSize());
    window.resize(size);
    window.move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

/// The packaged updater (or a later one) is installed; a version file that holds no version counts
/// as none.
bool updaterInstalled(const zv::KelvoUpdaterInstaller& installer)
{
    try {
        return installer.isInstalled(PACKAGED_UPDATER_VERSION);
    } catch (const std::exception& e) {
        log()->warn("{}:{} The installed updater's version cannot be read: {}", ZV_HERE, e.what());
        return false;
    }
}

void registerAllMetaTypes()
{
    zv::registerAcquisitionMetaTypes();
    zv::registerZVToolsMetaTypes();
    zv::registerDefinitionsMetaTypes();
    zv::registerFrameStoreMetaTypes();
    zv::registerDevicesMetaTypes();
    zv::registerKelvoAnalyticsMetaTypes();
    zv::registerAlgoChainMetaTypes();
    zv::registerProcessingMetaTypes();
    zv::registerStorageMetaTypes();
    zv::registerWebpanelMetaTypes();
}

/// The window, or null when the application must end (exit code 1; the splash screen stays).
std::unique_ptr<zv::webpanel::views::WebpanelMainWindow> createMainWindow(
    zv::ZVSystem& system, const zv::system::ZVSystemArguments& systemArguments,
    zv::devices::IHardwareArguments& hardwareArguments, const zv::webpanel::WebpanelArguments& webArguments,
    zv::kelvo_analytics::IKelvoAnalytics& analytics, const zv::KelvoUpdaterInstaller& installer,
    zv::KelvoUiImpl& notifier, const zv::networking::KelvoServer& server, int serverPort)
{
    // Deleted once the page is ready; left open when the start-up fails later.
    auto* splash = new QSplashScreen(QPixmap(QStringLiteral(":/logo.png")));
    splash->show();

    system.callbacks().registerCallbacks(std::make_unique<zv::gui::GuiCallbacks>());
    try {
        // As in the acquisition window: an emulated instrument's camera is the optical bench, whose
        // frames answer the corrections of the calibration an acquisition starts with.
        system.initialize_device(static_cast<zv::devices::EmulationZvModel>(hardwareArguments.zvEmulation()), false,
                                 ACCEPTED_MODELS, hardwareArguments.configPath().value(),
                                 zv::ZVSystem::EmulatedCamera::OpticalBench);
    } catch (const std::exception& e) {
        // An unreadable application configuration, say: the user is told, and the start ends.
        log()->critical("{}:{} The instrument could not be set up: {}", ZV_HERE, e.what());
        system.callbacks().demultiplexer().warn("The application cannot start", e.what(), std::string(),
                                                zv::Callbacks::Ok);
        return nullptr;
    }
    if (!system.handleArguments(systemArguments))
        return nullptr;

    auto window = std::make_unique<zv::webpanel::views::WebpanelMainWindow>(
        system.morvaneInfo(), system.acquisitionApi(), system.openedFilesCoordinator(), system.segStorage(),
        system.storageImageDispatcher(), analytics, static_cast<bool>(*systemArguments.saveHWAF),
        webArguments.backendListeningPort->value(), static_cast<bool>(*webArguments.noConfigFileValidation),
        systemArguments.appModule->port);
    system.updateImageRouting(window->imageDispatcher());
    zv::webpanel::views::WebpanelMainWindow* shown = window.get();
    placeWindow(*shown);
    QObject::connect(
        shown, &zv::webpanel::views::WebpanelMainWindow::ready, shown,
        [shown, splash] {
            shown->show();
            delete splash;
        },
        Qt::SingleShotConnection);

    auto* logs = new QShortcut(QKeySequence(QObject::tr("Ctrl+D", "Logs"), QKeySequence::NativeText), shown);
    logs->setContext(Qt::WindowShortcut);
    logs->setEnabled(true);
    const bool python = static_cast<bool>(*systemArguments.enablePython);
    QObject::connect(logs, &QShortcut::activated, shown, [python] {
        auto* widget = new QLoggerWidget(python);
        widget->setAttribute(Qt::WA_DeleteOnClose);
        widget->show();
    });

    zv::python::registerZVSystem(&system);

    // Connected before anything below can show a box: the page reports its home page once, and a
    // box's own event loop would let the report arrive with nobody listening (no file asked for, no
    // recovery offered, no updater started).
    const std::shared_ptr<zv::system::FileToOpenArgument> file = systemArguments.file;
    const std::string token = server.localApiToken();
    QObject::connect(
        shown, &zv::webpanel::views::WebpanelMainWindow::homePageReady, shown,
        [&system, file, serverPort, updater = installer, &notifier, token] {
            log()->info("{}:{} Home page ready", ZV_HERE);
            if (updaterInstalled(updater) && !updater.startDetached(serverPort, token))
                notifier.showUserNotification(UPDATER_TITLE, UPDATER_PROBLEM);
            system.warnUserAboutLackingRegularizationCapabilities();
            if (*file) {
                log()->info("{}:{} Requesting {} for loading", ZV_HERE, file->value().string());
                system.requestLoadFile(file->value());
            }
            system.checkRecoverAfterCrash(zv::ZVSystem::RecoveryPolicy::RequestLoading);
        },
        Qt::SingleShotConnection);

    if (!updaterInstalled(installer)) {
        const zv::Path package = zv::ZvPaths::defaultInstance().binFolderPath() / PACKAGED_UPDATER_PACKAGE;
        if (!QFileInfo::exists(QString::fromStdString(package.asString())))
            // A build without the updater's package (a development build): nothing to tell the user.
            log()->info("{}:{} No updater package at {}: updates are not checked", ZV_HERE, package.asString());
        else if (!installer.installPackagedVersion())
            notifier.showUserNotification(UPDATER_TITLE, UPDATER_PROBLEM);
    }
    return window;
}

int runApplication(int argc, char** argv)
{
    SingleApplication application(argc, argv, true, SingleApplication::Mode::User, 1000, {});
    const boost::filesystem::path logFile = zv::createLogFilePath("Kelvo");
    zv::setupAppInfo("Kelvo");
    registerAllMetaTypes();
    zv::app::startLogging({"Kelvo", "Zvk1", logFile, true});
    zv::app::startCompute("Kelvo");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    zv::registerMainProcess();
    const zv::diagnostics::Diagnostics diagnostics(boost::filesystem::path(logFile).replace_extension(".diag"));
    zv::python::initialiseFromCpp();
    zv::python::GilHandle gil = zv::python::releaseGil();
    zv::gui::loadStylesheets();
    zv::FeatureFlagsRegistry::getInstance().readConfiguration(zv::getUserQuorDirPath() / "features.json");
    zv::TestingConfiguration::getInstance().readConfiguration(zv::getUserQuorDirPath() / "testing.json");

    int exitCode = 0;
    {
        // Holds developer mode's remote-debugging window once the options are parsed: deleted
        // with the parser, before the application.
        zv::CommandLineParser parser;
        zv::registerZVToolsArguments(parser);
        const zv::system::ZVSystemArguments systemArguments = zv::system::registerArguments(parser, false);
        zv::devices::IHardwareArguments& hardwareArguments = zv::devices::registerArguments(parser);
        // The microscopes of ACCEPTED_MODELS whatever the accept-all flag says: the flag is not
        // offered, and the emulation offers those models.
        parser.removeArgument(QStringLiteral("acceptAllZvModels"));
        parser.describeArgument(QStringLiteral("zv"), QStringLiteral("ZV: [ON][OFF][ZVK1][ZVK2][ZVK6], default ON."));
        // The page opens experiments: an .xvol.
        parser.describeArgument(QStringLiteral("file"), QStringLiteral(".xvol experiment to open at startup"));
        const zv::webpanel::WebpanelArguments webArguments = zv::webpanel::registerArguments(parser);
        if (!parser.parse()) {
            // Nothing of the system exists: the interpreter lock goes back before Python is left.
            gil.reset();
            return parser.makeExitCode();
        }
        zv::logger::changeConsoleLevel(*systemArguments.verbose ? spdlog::level::trace : spdlog::level::warn);
        log()->info("{}:{} Running as the {} instance", ZV_HERE, application.isPrimary() ? "primary" : "secondary");

        const zv::devices::CameraSdkGuard cameraSdk;
        std::shared_ptr<boost::filesystem::path> appConfigPath;
        if (const zv::Path appConfig = hardwareArguments.appConfigPath().value(); !appConfig.asStd().empty()) {
            appConfigPath = std::make_shared<boost::filesystem::path>(appConfig.asStd().string());
            zv::tests::pushTestingAppConfigPath(appConfigPath);
        }

        std::optional<zv::ZVSystem> system(std::in_place, application.isPrimary());
        std::unique_ptr<zv::kelvo_analytics::IKelvoAnalytics> analytics =
            zv::kelvo_analytics::createKelvoAnalytics(system->segStorage(), system->openedFilesCoordinator());
        std::unique_ptr<zv::kelvo_analytics::KelvoAnalyticsInformer> informer =
            zv::kelvo_analytics::createKelvoAnalyticsInformer(*analytics);
        zv::KelvoUiImpl notifier;
        std::optional<zv::devices::MorvaneDatabase> database(std::in_place);
        zv::storage::ZipExtractor extractor;
        std::optional<zv::KelvoUpdaterInstaller> installer(std::in_place, zv::ZvPaths::defaultInstance(), extractor);
        std::optional<zv::networking::KelvoServer> server(std::in_place, notifier, *database, *informer, *installer);
        const int serverPort = server->start();

        const auto destroyServices = [&] {
            server.reset();
            installer.reset();
            database.reset();
            informer.reset();
            analytics.reset();
            system.reset();
        };

        std::unique_ptr<zv::webpanel::views::WebpanelMainWindow> window =
            createMainWindow(*system, systemArguments, hardwareArguments, webArguments, *analytics, *installer,
                             notifier, *server, serverPort);
        if (!window) {
            destroyServices();
            gil.reset();
            return 1;
        }
        log()->info("{}:{} RAM usage after system is setup: {}", ZV_HERE, zv::procMemory());
        exitCode = QApplication::exec();
        QSettings().setValue(WINDOW_SIZE_KEY, window->normalGeometry().size());

        // Frames and qualities dispatched during the shutdown go to storage, not to the window
        // about to be deleted.
        system->updateImageRouting(system->storageImageDispatcher());
        window.reset();
        destroyServices();
        log()->debug("{}:{} app.exec() returned {}", ZV_HERE, exitCode);
        log()->debug("{}:{} main: deleted api.", ZV_HERE);
        gil.reset();
        zv::python::shutdown();
        log()->debug("{}:{} main: Python shut down.", ZV_HERE);
        zv::app::stopLogging();
    }
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    // OpenSSL without the exit handler that frees its state too early (see the function), before
    // the event loop can load Qt's TLS back-end; the cloud library's load already took it so.
    zv::keepOpenSslToTheProcessEnd();
    zv::app::ensurePassiveOpenMpWaits(argv);
    return zv::app::guardedMain(argc, argv, &runApplication, {"Kelvo", true, true});
}
