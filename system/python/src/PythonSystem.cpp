#include "PythonSystem.h"

#include <system/ZVSystem.h>
#include <system/ZVSystemArguments.h>

#include <acquisition/AcquisitionMetaTypes.h>
#include <acquisition/Api.h>
#include <algochain/AlgoChainMetaTypes.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <devices/DevicesMetaTypes.h>
#include <devices/Morvane.h>
#include <foundation/PathUtils.h>
#include <foundation/ProcessUtils.h>
#include <foundation/ThreadUtils.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/HardwareArguments.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/serial/MockSerialPortController.h>
#include <logging/Logger.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>
#include <zvpython/Python.h>
#include <zvtools/CommandLineParser.h>
#include <zvtools/MetaTypes.h>
#include <zvtools/TState.h>
#include <zvtools/ZVToolsArguments.h>

#include <pymodule/Future.h>
#include <pymodule/Pybind.h>

#include <boost/filesystem/path.hpp>
#include <boost/locale/generator.hpp>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QStringList>

#include <cstdlib>
#include <ctime>
#include <locale>
#include <stdexcept>

#ifndef ZV_ORGANIZATION_DOMAIN
#error "ZV_ORGANIZATION_DOMAIN is set by the build"
#endif

namespace zv::python {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("System");
}

std::shared_ptr<System> singleton = std::make_shared<System>();

/// The core application of a process in which Python is the host, made once.
void ensureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    log()->debug("{}:{} creating QCoreApplication...", ZV_HERE);
    static char name[] = "python";
    static char* argv[] = {name, nullptr};
    static int argc = 1;
    static QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("Quorbel");
    QCoreApplication::setOrganizationDomain(ZV_ORGANIZATION_DOMAIN);
    QCoreApplication::setApplicationName("Python");
}

} // namespace

System::System() = default;

System::~System()
{
    waiter.reset();
    initFuture.reset();
    thread.reset();
}

std::shared_ptr<System> System::instance()
{
    return singleton;
}

std::shared_ptr<PythonFuture> System::initFromConsole(devices::EmulationZvModel model, devices::EmulationMode fluo,
                                                      devices::EmulationMode stage,
                                                      const std::vector<std::string>& arguments)
{
    // A start still under way counts as a running system: replacing its thread would end it.
    if (getZVSystem() || (thread && !thread->isFinished()))
        throw std::runtime_error("ZVSystem already set");

    registerZVToolsMetaTypes();
    registerDefinitionsMetaTypes();
    registerAcquisitionMetaTypes();
    registerFrameStoreMetaTypes();
    registerDevicesMetaTypes();
    registerAlgoChainMetaTypes();
    registerProcessingMetaTypes();

    qputenv("QT_PLUGIN_PATH", qstringFromPath(zv::system::binFolder() / "plugins").toUtf8());
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    initialiseFromPython();
    ensureCoreApplication();

    CommandLineParser parser;
    registerZVToolsArguments(parser);
    {
        [[maybe_unused]] const auto released = system::registerArguments(parser, false);
    }
    devices::registerArguments(parser);
    QStringList list = QCoreApplication::arguments();
    for (const std::string& argument : arguments)
        list.append(QString::fromStdString(argument));
    if (!parser.parse(list))
        throw std::runtime_error("Failed to parse arguments: " + list.join(", ").toStdString());

    const std::locale locale = boost::locale::generator()("");
    std::locale::global(locale);
    boost::filesystem::path::imbue(std::locale());
    setupStandardFolders(true);
    log()->info("{}:{} Python API version {}", ZV_HERE, QCoreApplication::applicationVersion().toStdString());
    // The binaries folder needs no place in a search path here: the modules find their libraries
    // through their own run path.

    if (model != devices::EmulationZvModel::ON) {
        const appConfig::AppConfig appConfig(getAppConfigPath());
        auto camera = std::make_shared<devices::MockCameraController>(30, appConfig.acquisition.calibFps);
        auto serial = std::make_shared<devices::MockSerialPortController>();
        devices::registerConnectedCameraControlMock(serial, camera, ZvModel::ZVK1);
    }
    if (fluo == devices::EmulationMode::MOCK)
        devices::registerFluoDeviceSerialMock(std::make_shared<devices::MockSerialPortController>());
    if (stage == devices::EmulationMode::MOCK) {
        log()->info("{}:{} Initialising mock stage with {} mm/s, {} ms lag", ZV_HERE, mockStageSpeed, mockStageLag);
        devices::registerMotorisedStageSerialMock(std::make_shared<devices::MockStagePortController>(
            devices::MockStagePortController::Speed(mockStageSpeed), std::chrono::milliseconds(mockStageLag)));
    }

    initFuture = makeFuture("System initialisation");
    std::shared_ptr<PythonFuture> future = initFuture;
    if (model == devices::EmulationZvModel::OFF && fluo == devices::EmulationMode::OFF
        && stage == devices::EmulationMode::OFF) {
        initFuture->setReady();
        return future;
    }

    waiter = std::make_unique<ManySignalsWaiter<3>>(WaitMode::AllSignals);
    ManySignalsWaiter<3>* current = waiter.get();
    auto onStarted = [this, current](ZVSystem& system) {
        registerZVSystem(&system);
        devices::Morvane* microscope = &system.morvane();
        connect(microscope, &devices::Morvane::idleEntered, current, [current] { current->signalArrived<0>(); });
        connect(microscope, &devices::Morvane::stageMovementAllowed, current,
                [current] { current->signalArrived<1>(); });
        // The acquisition interface takes requests from its idle state only, and reaches it after
        // the microscope's own idle: a system reported started before then would drop the first
        // request of a script unseen. An interface that cannot acquire counts as settled.
        const acquisition::Api* interface = &system.acquisitionApi();
        connect(interface, &acquisition::Api::restChanged, current,
                [current](acquisition::MachineRest rest, bool reached) {
                    if (reached
                        && (rest == acquisition::MachineRest::Idle || rest == acquisition::MachineRest::CannotAcquire))
                        current->signalArrived<2>();
                });
        connect(current, &WaiterSignal::ready, this, &System::onSystemReady);
    };
    auto onFinished = [] { registerZVSystem(nullptr); };
    auto onFailed = [this](const std::string& reason) {
        QMetaObject::invokeMethod(
            this, [this, reason] { onSystemFailed(reason); }, Qt::QueuedConnection);
    };
    thread.reset();
    thread = std::make_unique<Thread>(model, onStarted, onFinished, onFailed);
    thread->start(QThread::InheritPriority);
    return future;
}

void System::setFastMock(bool fast)
{
    mockStageSpeed = fast ? 1000.0 : 10.0;
    mockStageLag = fast ? 1 : 10;
}

void System::stop()
{
    if (thread && thread->isRunning()) {
#if defined(__SANITIZE_THREAD__)
        // The system goes with its thread's end, after all this thread did with it before; the
        // thread checker does not see QThread::quit hand that order over, so in its build the
        // quit goes through the courier (before the thread's loop runs, the quit is its own).
        if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(thread.get()))
            zv::postTo(loop, [ended = thread.get()] { ended->quit(); });
        else
            thread->quit();
#else
        thread->quit();
#endif
        {
            // The system's teardown may need the interpreter lock (futures it still holds).
            const bool holding = Py_IsInitialized() && PyGILState_Check();
            std::unique_ptr<pybind11::gil_scoped_release> release;
            if (holding)
                release = std::make_unique<pybind11::gil_scoped_release>();
            thread->wait();
        }
        thread.reset();
        QCoreApplication::quit();
    }
    shutdown();
}

void System::onSystemReady()
{
    if (initFuture) {
        initFuture->setReady();
        initFuture.reset();
    }
}

void System::onSystemFailed(const std::string& reason)
{
    // The start ended without a system: its future would otherwise wait forever, and its caller
    // would find why only in the log.
    if (initFuture) {
        pybind11::gil_scoped_acquire lock;
        const std::shared_ptr<PythonFuture> failed = std::move(initFuture);
        failed->setAborted(reason);
    }
}

} // namespace zv::python
