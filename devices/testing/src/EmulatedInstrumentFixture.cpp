/*
 * Runs the real camera and control classes against an emulated unit and optical bench, inside a
 * small state machine. The constructor registers the mocks, starts the machine, waits until the
 * unit is identified, applies the configuration and waits for both devices to be ready, so a test
 * starts with a working instrument. RecordingBenchUnit keeps the accepted commands and lets a test
 * observe them, filter replies or refuse the opening of the port.
 */
#include <devices/testing/EmulatedInstrumentFixture.h>

#include <definitions/sarnik/appsettings.h>
#include <hardware/DeviceEvents.h>
#include <hardware/DeviceLifeCycle.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/ZVControl.h>
#include <hardware/control/ZVControlSerial.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/testbench/BenchImageSource.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

namespace zv::devices::test {

using namespace std::chrono_literals;

// The command is recorded before the observer runs, so an observer that calls lines() already
// finds it. The bench unit handles it last, after the observer has returned.
void RecordingBenchUnit::commandAccepted(const std::string& command)
{
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(command);
        observer = m_observer;
    }
    // Outside the lock: the observer may reach other devices.
    if (observer)
        observer(command);
    BenchControlUnit::commandAccepted(command);
}

// The observer is copied for each call, so the previous one may still be running when this
// returns; what it refers to has to live that long.
void RecordingBenchUnit::setLineObserver(std::function<void(const std::string&)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

void RecordingBenchUnit::setReplyFilter(std::function<int(const std::string&)> filter)
{
    std::lock_guard lock(m_mutex);
    m_replyFilter = std::move(filter);
}

// A filter that is set replaces the bench unit's own filtering; setting an empty function brings
// that back.
int RecordingBenchUnit::filterReply(const std::string& line)
{
    std::function<int(const std::string&)> filter;
    {
        std::lock_guard lock(m_mutex);
        filter = m_replyFilter;
    }
    return filter ? filter(line) : BenchControlUnit::filterReply(line);
}

void RecordingBenchUnit::setOpenAllowed(bool allowed)
{
    m_openAllowed = allowed;
}

bool RecordingBenchUnit::canOpen()
{
    // While opening is refused, the bench unit is not asked at all.
    return m_openAllowed.load() && BenchControlUnit::canOpen();
}

std::vector<std::string> RecordingBenchUnit::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void RecordingBenchUnit::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

EmulatedInstrument::EmulatedInstrument(const Configuration& configuration, ImageSourceFactory images,
                                       int exposureMicroseconds, int hologramSize,
                                       std::shared_ptr<MockCameraController> cameraController)
    : m_configuration(configuration), m_ports(std::make_unique<testing::PortSettings>()),
      m_bench(std::make_shared<bench::OpticalBench>()), m_unit(std::make_shared<RecordingBenchUnit>(m_bench)),
      m_cameraController(cameraController ? std::move(cameraController)
                                          : std::make_shared<MockCameraController>(30, 100))
{
    useShortReconnectionDelayForTesting(10ms);
    // The factory keeps its own shared hold on the bench, so the bench lives as long as images can
    // still be requested.
    if (!images)
        images = [bench = m_bench] { return std::make_unique<bench::BenchImageSource>(bench); };
    // Has to precede the camera's creation below, which takes its creator from the slot.
    registerConnectedCameraControlMock(m_unit, m_cameraController, ZvModel::ZVK2, images);
    appConfig::AcquisitionConfig acquisition;
    acquisition.holoDimX = hologramSize;
    acquisition.holoDimY = hologramSize;
    m_machine = std::make_unique<TraceableStateMachine>("machine");
    // Owned by the machine as its parent, and parallel so that camera and control states are
    // active together.
    auto* running = new TraceableState("running", QState::ParallelStates, m_machine.get());
    m_camera = std::make_unique<CameraBasler>(cameraCreatorSlot()(*running), acquisition);
    m_control = std::make_unique<ZVControl>(
        [](ZVControlInfoStore& info, const TriggerParams& trigger) {
            return std::make_unique<ZVControlSerial>(info, trigger, 100ms, 100ms);
        },
        appConfig::AcquisitionConfig{}, acceptAllZvModels);
    connectDeviceToStateMachine(m_control->serial(), "zv_control", *running);
    int identified = 0;
    auto connection = QObject::connect(&m_control->events(), &ZVControlDeviceEvents::connectedToDevice,
                                       [&](const QString&, bool) { ++identified; });
    m_machine->setInitialState(running);
    m_machine->start();
    // A time-out is reported as a test failure but does not stop the constructor, so later
    // failures may just follow from this one.
    EXPECT_TRUE(testing::processEventsUntil([&] { return identified > 0; }, 10s));
    // The slot refers to a local variable, so it has to be disconnected before the constructor
    // returns.
    QObject::disconnect(connection);
    m_control->applyConfiguration(m_configuration);
    const auto settings = CameraSettings::fromConfiguration(AcquisitionParams{exposureMicroseconds, 0.0, 50});
    m_camera->configure(settings, settings, settings, settings);
    EXPECT_TRUE(testing::processEventsUntil([&] { return m_control->isReady() && m_camera->isReady(); }, 10s));
    // Waits for the setup's commands before the record is emptied, so that lines() starts with
    // what the test itself sends.
    sync();
    m_unit->clear();
}

EmulatedInstrument::~EmulatedInstrument()
{
    m_camera->setCapture(false);
    m_machine->stop();
    // Control and camera go before the machine, because their states were attached to it, and the
    // mocks are unregistered once nothing here uses them.
    m_control.reset();
    m_camera.reset();
    m_machine.reset();
    unregisterAllSerialMocks();
}

void EmulatedInstrument::sync()
{
    m_control->synchronise(2s);
}

void EmulatedInstrument::dropFrame()
{
    // Waits for one image and leaves the result unused, so that the next wait does not get that
    // frame.
    m_camera->waitForImage();
}

} // namespace zv::devices::test
