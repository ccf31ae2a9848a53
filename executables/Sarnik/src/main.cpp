// Sarnik, the acquisition application: the crash-guarded entry, then the start-up of the system
// and its main window, the event loop and the shutdown in a fixed order. The same program is the
// viewer the analysis application starts: the options it is given then switch the microscope, the
// stage and the update check off and open the TCP command server.

#include <appentry/AppStart.h>
#include <appentry/GuardedMain.h>

#include <sarnikui/SarnikMainWindow.h>
#include <sarnikui/SarnikUIArguments.h>
#include <system/ZVSystem.h>
#include <system/ZVSystemArguments.h>

#include <acquisition/AcquisitionMetaTypes.h>
#include <algochain/AlgoChainMetaTypes.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/sarnik/zv_paths.h>
#include <devices/DevicesMetaTypes.h>
#include <foundation/PathUtils.h>
#include <foundation/ProcessUtils.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <gui/GuiCallbacks.h>
#include <gui/Stylesheets.h>
#include <hardware/control/ZVControl.h>
#include <hardware/factory/CameraSdkGuard.h>
#include <hardware/factory/HardwareArguments.h>
#include <logging/Logger.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>
#include <singleapplication/SingleApplication.h>
#include <storage/StorageMetaTypes.h>
#include <zvpython/Python.h>
#include <zvtools/AppInfo.h>
#include <zvtools/CallbacksRegistry.h>
#include <zvtools/CommandLineParser.h>
#include <zvtools/MetaTypes.h>
#include <zvtools/ZVToolsArguments.h>

#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>

#include <memory>
#include <optional>
#include <set>

namespace {

// ZV-K3, ZV09 and ZV-K4: the microscopes this application drives unless told to accept all.
const std::set<zv::ZvModel> ACCEPTED_MODELS{zv::ZvModel::ZVK3, zv::ZvModel::ZV09, zv::ZvModel::ZVK4};

constexpr int REGULARIZATION_AND_RECOVERY_DELAY_MS = 3000;

auto log()
{
    return zv::logger::getLogger("Sarnik");
}

void registerAllMetaTypes()
{
    zv::registerAcquisitionMetaTypes();
    zv::registerZVToolsMetaTypes();
    zv::registerDefinitionsMetaTypes();
    zv::registerFrameStoreMetaTypes();
    zv::registerDevicesMetaTypes();
    zv::registerAlgoChainMetaTypes();
    zv::registerProcessingMetaTypes();
    zv::registerStorageMetaTypes();
}

/// The main window, or null when the application must end (exit code 1).
std::unique_ptr<zv::sarnikui::SarnikMainWindow> createMainWindow(zv::ZVSystem& system,
                                                                 const zv::system::ZVSystemArguments& systemArguments,
                                                                 zv::devices::IHardwareArguments& hardwareArguments,
                                                                 const zv::sarnikui::SarnikUIArguments& uiArguments,
                                                                 bool acceptAllModels)
{
    system.callbacks().registerCallbacks(std::make_unique<zv::gui::GuiCallbacks>());
    try {
        // An emulated instrument's camera is the optical bench: recorded frames cannot answer the
        // corrections of the calibration an acquisition starts with.
        system.initialize_device(static_cast<zv::devices::EmulationZvModel>(hardwareArguments.zvEmulation()), true,
                                 acceptAllModels ? zv::devices::acceptAllZvModels : ACCEPTED_MODELS,
                                 hardwareArguments.configPath().value(), zv::ZVSystem::EmulatedCamera::OpticalBench);
    } catch (const std::exception& e) {
        // An unreadable application configuration, say: the user is told, and the start ends.
        log()->critical("{}:{} The instrument could not be set up: {}", ZV_HERE, e.what());
        system.callbacks().demultiplexer().warn("The application cannot start", e.what(), std::string(),
                                                zv::Callbacks::Ok);
        return nullptr;
    }
    if (!system.ensureSampleDataDirectory())
        return nullptr;

    // Deleted once the window is ready; left open when the start-up fails later.
    auto* splash = new QSplashScreen(QPixmap(QStringLiteral(":/logo.png")));
    splash->show();

    auto window = std::make_unique<zv::sarnikui::SarnikMainWindow>(
        system.morvaneInfo(), system.openedFilesCoordinator(), system.exportCore(), system.acquisitionApi(),
        system.storageImageDispatcher(), system.postprocessing(), static_cast<bool>(*uiArguments.vtkEnabled));
    zv::sarnikui::SarnikMainWindow* shown = window.get();
    system.changeOpenVolFileRequestHandle(
        [shown](const QString& path, std::int64_t timePoint) { shown->loadVB(zv::pathFromQString(path), timePoint); });
    system.listenToFrameAccessorAvailability([shown](std::shared_ptr<zv::storage::FrameAccessor> accessor) {
        shown->setFrameAccessor(std::move(accessor));
    });
    const std::shared_ptr<zv::system::FileToOpenArgument> file = systemArguments.file;
    const auto showWindow = [shown, splash, file, &system] {
        shown->show();
        // Any other file (an experiment's .xvol among them) opens as File > Load opens it, which
        // asks for the location and tells what it cannot open.
        if (*file && file->value().extension() == ".vol")
            system.loadFileOnOpening(file->value());
        else if (*file)
            shown->loadVB(file->value());
        delete splash;
    };
    // A refused argument is told in a box whose modal loop may deliver the window's ready event:
    // the window is shown only once the arguments are taken, so a failed start never shows it
    // (nor takes the focus from the box).
    struct Start
    {
        bool argumentsTaken = false;
        bool windowReady = false;
    };
    auto start = std::make_shared<Start>();
    QObject::connect(
        shown, &zv::sarnikui::SarnikMainWindow::ready, shown,
        [start, showWindow] {
            start->windowReady = true;
            if (start->argumentsTaken)
                showWindow();
        },
        Qt::SingleShotConnection);

    if (!system.handleArguments(systemArguments))
        return nullptr;
    start->argumentsTaken = true;
    if (start->windowReady)
        showWindow();
    shown->enablePython(static_cast<bool>(*systemArguments.enablePython));
    zv::python::registerZVSystem(&system);
    // The system is the timer's context: the questions never come after it is gone.
    QTimer::singleShot(REGULARIZATION_AND_RECOVERY_DELAY_MS, &system, [&system] {
        system.warnUserAboutLackingRegularizationCapabilities();
        system.checkRecoverAfterCrash(zv::ZVSystem::RecoveryPolicy::ReportLoaded);
    });
    return window;
}

int runApplication(int argc, char** argv)
{
    SingleApplication application(argc, argv, true, SingleApplication::Mode::User, 1000, {});
    zv::setupAppInfo("Sarnik");
    registerAllMetaTypes();
    zv::app::startLogging({"Sarnik", "Sarnik", zv::createLogFilePath("Sarnik"), false});
    zv::app::startCompute("Sarnik");

    int exitCode = 0;
    {
        zv::CommandLineParser parser;
        zv::registerZVToolsArguments(parser);
        const zv::system::ZVSystemArguments systemArguments = zv::system::registerArguments(parser, true);
        zv::devices::IHardwareArguments& hardwareArguments = zv::devices::registerArguments(parser);
        const zv::sarnikui::SarnikUIArguments uiArguments = zv::sarnikui::registerArguments(parser);
        // The emulations of the models this application drives (ACCEPTED_MODELS): the others are
        // the analysis application's and are refused unless all models are accepted.
        parser.describeArgument(QStringLiteral("zv"), QStringLiteral("ZV: [ON][OFF][ZVK4], default ON."));
        if (!parser.parse())
            return parser.makeExitCode();
        // As in the analysis application: every line on the console, as it comes.
        if (*systemArguments.verbose)
            zv::logger::changeConsoleLevel(spdlog::level::trace);
        // The application object said so before the log file existed.
        log()->info("{}:{} Running as the {} instance", ZV_HERE, application.isPrimary() ? "primary" : "secondary");

        const zv::devices::CameraSdkGuard cameraSdk;
        zv::gui::loadStylesheets();
        std::optional<zv::ZVSystem> system(std::in_place, application.isPrimary());
        const bool acceptAllModels = static_cast<bool>(hardwareArguments.allowAllModels());
        std::unique_ptr<zv::sarnikui::SarnikMainWindow> window =
            createMainWindow(*system, systemArguments, hardwareArguments, uiArguments, acceptAllModels);
        if (!window) {
            system.reset();
            return 1;
        }
        log()->info("{}:{} RAM usage after system is setup: {}", ZV_HERE, zv::procMemory());
        exitCode = QApplication::exec();

        // The system's handlers call into the window: none may reach it once it is gone.
        system->changeOpenVolFileRequestHandle({});
        system->listenToFrameAccessorAvailability({});
        window.reset();
        system.reset();
        log()->debug("{}:{} app.exec() returned {}", ZV_HERE, exitCode);
        log()->debug("{}:{} main: deleted api.", ZV_HERE);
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
    return zv::app::guardedMain(argc, argv, &runApplication, {"Sarnik", false, true});
}
