/*
 * Puts emulated devices into the hardware factories and builds a real microscope on top of them,
 * on a separate thread with its own event loop. The constructor creates the optical bench and the
 * parts around it, build registers what the setup asks for and then constructs the microscope, and
 * destroy takes it down on the thread that made it. Signals reach the recorder through queued
 * connections on that thread, so tests wait for them or flush them before looking. The control
 * unit can rewrite its welcome block, and the database file counts its writes under a lock.
 */
#include "EmulatedMicroscopeFixture.h"

#include <devices/ConfigurationProvider.h>
#include <devices/utils/MorvaneDatabase.h>
#include <devices/utils/ZvDatabaseSerializer.h>

#include <hardware/DeviceLifeCycle.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/sdk/SimulatedCameraSdk.h>
#include <hardware/control/ZVControl.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/factory/SystemCameraSdk.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/testbench/BenchImageSource.h>
#include <hardware/testbench/BenchLedSource.h>
#include <hardware/testbench/OpticalBench.h>

#include <QThread>

#include <chrono>
#include <future>
#include <stdexcept>

namespace zv::devices::test {

using namespace std::chrono_literals;

void InstrumentUnit::setSerial(const std::string& serial)
{
    std::lock_guard lock(m_serialMutex);
    m_serial = serial;
}

// Returns 1 for each line it holds back, WBEG and WEND included; lines outside a block get the
// base class's answer. With serial S, the lines WBEG, "SN x", WEND are held and then injected as
// WBEG, "SN S", WEND.
int InstrumentUnit::filterReply(const std::string& line)
{
    std::string serial;
    {
        // Copied under the lock and released at once, so the mutex is not held while the block is
        // injected below.
        std::lock_guard lock(m_serialMutex);
        serial = m_serial;
    }
    // While the held block is being injected, lines go straight to the base class; otherwise the
    // injected WBEG would open a new block.
    if (serial.empty() || m_injecting) {
        return RecordingBenchUnit::filterReply(line);
    }
    // The welcome block is held back whole and sent again with the other serial number, so that
    // the unit reads it in one piece.
    if (line == "WBEG") {
        m_inBlock = true;
        m_block.clear();
    }
    if (!m_inBlock) {
        return RecordingBenchUnit::filterReply(line);
    }
    m_block.push_back(line.rfind("SN ", 0) == 0 ? "SN " + serial : line);
    if (line == "WEND") {
        m_inBlock = false;
        m_injecting = true;
        for (const auto& held : m_block) {
            inject(held);
        }
        m_injecting = false;
    }
    return 1;
}

void WatchedDatabaseFile::serialize(const QJsonDocument& document) const
{
    // The base class writes first and the count rises afterwards, so whoever wakes up at count n
    // finds that write already done.
    ZvDatabaseSerializer::serialize(document);
    std::lock_guard lock(m_mutex);
    ++m_writes;
    m_written.notify_all();
}

int WatchedDatabaseFile::writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

bool WatchedDatabaseFile::waitWrites(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The count covers all writes since construction, so this returns true at once if enough were
    // made before the call, and false on timeout.
    return m_written.wait_for(lock, timeout, [&] { return m_writes >= count; });
}

void EmulatedMicroscopeTest::runAndWait(const std::function<void()>& call)
{
    std::promise<void> done;
    d->runOnDeviceThread([&call, &done] {
        call();
        done.set_value();
    });
    if (done.get_future().wait_for(10s) != std::future_status::ready) {
        throw std::runtime_error("the device thread did not run the call");
    }
}

std::shared_ptr<ICalibrationHelper> EmulatedMicroscopeTest::helper()
{
    std::shared_ptr<ICalibrationHelper> helper;
    runAndWait([this, &helper] { helper = microscope->calibrationHelper(); });
    return helper;
}

void EmulatedMicroscopeTest::flushSignals()
{
    // Deliveries already queued on the creator thread are handled before this empty call, which is
    // why its return means they have been recorded.
    creator.run([] {});
}

EmulatedMicroscopeTest::EmulatedMicroscopeTest()
    : m_ports(std::make_unique<testing::PortSettings>()), bench(std::make_shared<bench::OpticalBench>()),
      unit(std::make_shared<InstrumentUnit>(bench)), cameraController(std::make_shared<MockCameraController>(30, 100)),
      stageController(std::make_shared<MockStagePortController>(MockStagePortController::Speed(100.0), 1ms)),
      appConfig(std::make_unique<zv::appConfig::AppConfig>((m_dir / "appConfig.xml").string())),
      databaseFile(std::make_shared<WatchedDatabaseFile>(
          QString::fromStdString((m_dir / "config" / "microscopes.json").string()))),
      database(std::make_shared<MorvaneDatabase>(databaseFile))
{
    useShortReconnectionDelayForTesting(10ms);
}

EmulatedMicroscopeTest::~EmulatedMicroscopeTest()
{
    // Does nothing if TearDown has already destroyed the microscope. The mocks and the SDK are
    // withdrawn only afterwards, so the microscope never outlives their registration.
    destroy();
    unregisterAllSerialMocks();
    setSystemCameraSdk(nullptr);
}

void EmulatedMicroscopeTest::TearDown()
{
    destroy();
}

void EmulatedMicroscopeTest::destroy()
{
    if (microscope) {
        // The microscope goes first, while its recorder still exists, and both are destroyed on
        // the thread that created them.
        creator.run([this] {
            microscope.reset();
            recorder.reset();
        });
        // Both pointed to objects owned by the microscope and would dangle now.
        d = nullptr;
        provider = nullptr;
    }
}

void EmulatedMicroscopeTest::build(const MicroscopeSetup& setup, std::unique_ptr<ConfigurationProvider> provider)
{
    if (setup.control) {
        // Registers the unit and the camera as a coupled pair. It has to precede the switch, whose
        // OnUsb2 and Missing cases clear the camera slot again.
        registerConnectedCameraControlMock(unit, cameraController, ZvModel::ZVK2,
                                           [b = bench] { return std::make_unique<bench::BenchImageSource>(b); });
    }
    switch (setup.camera) {
    case CameraPresence::Emulated:
        // With a control unit the camera was already registered above; only a camera on its own
        // needs this.
        if (!setup.control) {
            registerCameraDeviceMock(cameraController,
                                     [b = bench] { return std::make_unique<bench::BenchImageSource>(b); });
        }
        break;
    case CameraPresence::OnUsb2: {
        auto sdk = std::make_shared<sdk::SimulatedCameraSdk>();
        sdk->setCreationError("The device cannot be operated on an USB 2.0 port");
        setSystemCameraSdk(sdk);
        setCameraCreatorSlot(nullptr);
        break;
    }
    case CameraPresence::Missing:
        // The build's own SDK finds no camera.
        setCameraCreatorSlot(nullptr);
        break;
    }
    if (setup.led) {
        registerFluoDeviceSerialMock(std::make_shared<bench::BenchLedSource>(bench));
    }
    if (setup.stage) {
        registerMotorisedStageSerialMock(stageController);
    }
    if (afterInstall) {
        afterInstall();
    }
    // The parameter hides the member of the same name. The raw pointer is taken before the move
    // below empties the parameter.
    this->provider = provider.get();
    creator.run([&] {
        microscope = std::make_unique<MorvaneImpl>(std::move(provider), *appConfig, acceptAllZvModels, database);
        d = &microscope->states();
        recorder = std::make_unique<SignalRecorder>();
        // The recorder is created here, on the creator thread, so queued signals from other
        // threads are handled there. Signals emitted during the microscope's construction come
        // before these connections and are not recorded.
        recorder->follow(microscope.get(), Morvane::staticMetaObject, Qt::QueuedConnection);
        recorder->follow(d, Morvane_P::staticMetaObject, Qt::QueuedConnection);
        recorder->follow(&microscope->info(), MorvaneInfo::staticMetaObject, Qt::QueuedConnection);
    });
}

bool EmulatedMicroscopeTest::waitReady()
{
    // Every present device reports ready only once the configuration was applied.
    return recorder->waitCount("zvReady", 1, 30s);
}

} // namespace zv::devices::test
