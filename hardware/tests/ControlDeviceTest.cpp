#include "ControlUnitRecorder.h"

#include <hardware/DeviceEvents.h>
#include <hardware/Disconnection.h>
#include <hardware/DeviceLifeCycle.h>
#include <hardware/control/ControlCommands.h>
#include <hardware/control/IControlExtra.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/ZVControl.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlMEMS.h>
#include <hardware/control/ZVControlMockPort.h>
#include <hardware/control/ZVControlSerial.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/EventLoop.h>

#include <definitions/microscope/Configuration.h>
#include <definitions/sarnik/appsettings.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;
using testing::RecordingController;

// Swallows the synchronisation lines when asked (a unit that never echoes), and the unit's
// "READY" (a unit that is slow to get ready). Asked to, it says "READY" the moment the unit
// passes the middle of its welcome block, as a unit getting ready while it answers would.
class SilentController : public RecordingController
{
public:
    int filterCommand(const std::string& command) override
    {
        RecordingController::filterCommand(command);
        return swallowSynchronisation && command.rfind("HS ", 0) == 0 ? 1 : 0;
    }
    int filterReply(const std::string& line) override
    {
        RecordingController::filterReply(line);
        if (line == "READY" && t_saying)
            return 0;
        if (line == "EV 02" && readyWithinWelcome.exchange(false)) {
            t_saying = true;
            inject("READY");
            t_saying = false;
        }
        return dropReady && line == "READY" ? 1 : 0;
    }
    std::atomic<bool> swallowSynchronisation{false};
    std::atomic<bool> dropReady{false};
    std::atomic<bool> readyWithinWelcome{false};

private:
    static thread_local bool t_saying;
};

thread_local bool SilentController::t_saying = false;

ZVControl::SerialFactory serialFactory()
{
    return [](ZVControlInfoStore& info, const TriggerParams& trigger) {
        return std::make_unique<ZVControlSerial>(info, trigger, 100ms, 100ms);
    };
}

appConfig::AcquisitionConfig acquisition()
{
    appConfig::AcquisitionConfig config;
    config.armTurnTimeMsec = 3000;
    config.hologramsPerSet = 200; // 15000 us a hologram
    config.calibFps = 40;         // 25000 us a frame
    return config;
}

Configuration configurationOf(const std::string& serial)
{
    Configuration configuration;
    configuration.serial = serial;
    configuration.camera.trgPre = 600;
    configuration.camera.trgLen = 400;
    configuration.control.parkPos = 250;
    configuration.calibration.tm5 = {11, -12};
    configuration.calibration.tm6 = {13, 14};
    return configuration;
}

// The control-unit device on the emulated unit, run by the life cycle on this thread.
class ControlDevice : public ::testing::Test
{
protected:
    ControlDevice() { useShortReconnectionDelayForTesting(10ms); }

    ~ControlDevice() override
    {
        m_machine.reset();
        m_device.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
        useShortReconnectionDelayForTesting(3000ms);
    }

    ZVControl& run(ZvModel model = ZvModel::ZVK2)
    {
        registerZVControlSerialMock(model, m_controller);
        m_device = std::make_unique<ZVControl>(serialFactory(), acquisition(), acceptAllZvModels);
        auto& events = m_device->events();
        QObject::connect(&events, &ZVControlDeviceEvents::connectedToDevice,
                         [this](const QString& serial, bool compatible) {
                             connections.emplace_back(serial.toStdString(), compatible);
                         });
        // configured and initialised come from the serial worker: counted on this thread, queued.
        QObject::connect(&m_device->serial(), &GenericDevice::configured, &events, [this] { ++configured; });
        QObject::connect(&m_device->serial(), &GenericDevice::configurationFound, &events, [this] { ++found; });
        QObject::connect(&m_device->serial(), &GenericDevice::initialised, &events, [this] { ++initialised; });
        QObject::connect(&events, &DeviceEvents::ready, [this] { ++ready; });
        QObject::connect(&events, &DeviceEvents::disconnected, [this] { ++disconnected; });
        m_machine = std::make_unique<TraceableStateMachine>("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, m_machine.get());
        connectDeviceToStateMachine(m_device->serial(), "control", *running);
        m_machine->setInitialState(running);
        m_machine->start();
        return *m_device;
    }

    /// Connected and identified, then configured with the unit's serial number, until ready.
    void bringUp()
    {
        ASSERT_TRUE(processEventsUntil([&] { return !connections.empty(); }));
        m_device->applyConfiguration(configurationOf(mockSerialNumber()));
        ASSERT_TRUE(processEventsUntil([&] { return m_device->isReady() && ready > 0; }));
    }

    std::shared_ptr<SilentController> m_controller = std::make_shared<SilentController>();
    std::unique_ptr<ZVControl> m_device;
    std::unique_ptr<TraceableStateMachine> m_machine;
    std::vector<std::pair<std::string, bool>> connections;
    int configured = 0;
    int found = 0;
    int initialised = 0;
    int ready = 0;
    int disconnected = 0;
};

bool isSynchronisation(const std::string& line)
{
    return std::regex_match(line, std::regex("HS [A-Z]{4}"));
}

TEST_F(ControlDevice, ConnectsIdentifiesAndConfiguresTheEmulatedUnit)
{
    auto& device = run(ZvModel::ZVK2);
    // initialised reaches the counter and the firmware check as separate queued calls.
    ASSERT_TRUE(processEventsUntil([&] { return !connections.empty() && initialised > 0; }));
    EXPECT_EQ(connections, (std::vector<std::pair<std::string, bool>>{{"MO-CK-MO-CK-MO-CK-MO-CK", true}}));
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(device.info().serialNumber, "MO-CK-MO-CK-MO-CK-MO-CK");
    EXPECT_EQ(device.info().model, ZvModel::ZVK2);
    auto lines = m_controller->writtenLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(isSynchronisation(lines[0])) << lines[0];
    // The greeting ("PK", "PK2") may meet the handshake in flight, which then writes itself again
    // and, once echoed, is followed by a synchronisation.
    const auto request = std::find(lines.begin(), lines.end(), "REQWM");
    ASSERT_NE(request, lines.end());
    const auto handshakes = std::count(lines.begin(), request, lines[0]);
    EXPECT_EQ(handshakes + (handshakes > 1 ? 1 : 0), request - lines.begin());
    EXPECT_TRUE(std::all_of(lines.begin(), request, isSynchronisation));
    // Replies to the handshake are its own echo.
    const auto replies = m_controller->replies();
    EXPECT_NE(std::find(replies.begin(), replies.end(), lines[0]), replies.end());

    // Nothing is sent by applying a configuration; the matching serial number lets it configure.
    EXPECT_FALSE(device.isReady());
    EXPECT_EQ(device.trigger().periodUs, 15000);
    m_controller->clear();
    device.applyConfiguration(configurationOf(mockSerialNumber()));
    EXPECT_EQ(device.trigger().pre, 600);
    // Found once the life cycle asks for it, which may be after the configuration came.
    ASSERT_TRUE(processEventsUntil([&] { return found > 0; }));
    ASSERT_TRUE(processEventsUntil([&] { return device.isReady() && ready > 0; }));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(configured, 1);
    lines = m_controller->writtenLines();
    lines.erase(std::remove(lines.begin(), lines.end(), "PINGHOST"), lines.end());
    ASSERT_EQ(lines.size(), 5u);
    // The autofocus mirrors' positions pass the axis mapping of their calibration.
    const auto configuration = configurationOf(mockSerialNumber());
    const auto mappings = memsAxisMappings(configuration);
    EXPECT_EQ(lines[0], SetAuxMems(mappings[4], 4, 11, -12).command());
    EXPECT_EQ(lines[1], SetAuxMems(mappings[5], 5, 13, 14).command());
    EXPECT_EQ(lines[0].rfind("MEMS AUX 4 ", 0), 0u);
    EXPECT_EQ(lines[2], "PK SET 250");
    EXPECT_EQ(lines[3], "TRG 15000 600 400");
    EXPECT_TRUE(isSynchronisation(lines[4])) << lines[4];

    // Commands of the device reach the unit once it is ready.
    m_controller->clear();
    device.setCalibrationTrigger();
    device.setAcquisitionTrigger();
    device.synchronise(2s);
    lines = m_controller->writtenLines();
    lines.erase(std::remove(lines.begin(), lines.end(), "PINGHOST"), lines.end());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "TRG 25000 600 400");
    EXPECT_EQ(lines[1], "TRG 15000 600 400");
    EXPECT_TRUE(isSynchronisation(lines[2]));
    EXPECT_EQ(device.trigger().periodUs, 15000);
    EXPECT_EQ(configured, 1);
}

TEST_F(ControlDevice, AModelWithoutAutofocusGetsNoAuxiliaryMirrorsAtConfiguration)
{
    run(ZvModel::ZV09);
    ASSERT_TRUE(processEventsUntil([&] { return !connections.empty(); }));
    m_controller->clear();
    bringUp();
    auto lines = m_controller->writtenLines();
    lines.erase(std::remove(lines.begin(), lines.end(), "PINGHOST"), lines.end());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "PK SET 250");
    EXPECT_EQ(lines[1], "TRG 15000 600 400");
}

TEST_F(ControlDevice, AReadyAfterTheSynchronisationConfiguresAndEveryLaterReadyAgain)
{
    m_controller->dropReady = true;
    auto& device = run();
    ASSERT_TRUE(processEventsUntil([&] { return !connections.empty(); }));
    device.applyConfiguration(configurationOf(mockSerialNumber()));
    // The configure step's synchronisation is echoed, but the unit has not said "READY". The step
    // starts from this thread's events once the life cycle asks for the configuration.
    ASSERT_TRUE(processEventsUntil([&] { return m_controller->count("PK SET 250") > 0; }));
    EXPECT_FALSE(processEventsUntil([&] { return configured > 0; }, 200ms));
    EXPECT_FALSE(device.isReady());
    m_controller->dropReady = false;
    m_controller->inject("READY");
    ASSERT_TRUE(processEventsUntil([&] { return configured == 1 && device.isReady(); }));
    // A later "READY" while the synchronisation is still counted configures once more.
    m_controller->inject("READY");
    ASSERT_TRUE(processEventsUntil([&] { return configured == 2; }));
}

TEST_F(ControlDevice, ADisconnectionBetweenTheConfigureStepAndReadyWaitsForBothAgain)
{
    m_controller->dropReady = true;
    auto& device = run();
    // What the unit had been told each time the device reported itself configured.
    std::vector<std::vector<std::string>> writtenAtConfigured;
    QObject::connect(&device.serial(), &GenericDevice::configured, &device.events(),
                     [&] { writtenAtConfigured.push_back(m_controller->writtenLines()); });
    ASSERT_TRUE(processEventsUntil([&] { return !connections.empty(); }));
    device.applyConfiguration(configurationOf(mockSerialNumber()));
    // The configure step's synchronisation is echoed and handled: the ping it enables is written
    // only once the worker is through with the synchronisation.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto lines = m_controller->writtenLines();
        const auto park = std::find(lines.begin(), lines.end(), "PK SET 250");
        const auto synchronisation = std::find_if(park, lines.end(), isSynchronisation);
        return synchronisation != lines.end() && std::find(synchronisation, lines.end(), "PINGHOST") != lines.end();
    }));
    EXPECT_FALSE(processEventsUntil([&] { return configured > 0; }, 100ms));
    EXPECT_FALSE(device.isReady());

    // Lost before its "READY". On the new connection the unit says "READY" while it identifies
    // itself, before the configure step runs again: the earlier step's synchronisation must not
    // count for it.
    m_controller->readyWithinWelcome = true;
    m_controller->clear();
    simulateDisconnection(ModuleType::Control);
    ASSERT_TRUE(processEventsUntil([&] { return disconnected > 0; }));
    ASSERT_TRUE(processEventsUntil([&] { return configured > 0 && device.isReady(); }));
    device.synchronise(2s);
    EXPECT_FALSE(processEventsUntil([&] { return configured > 1; }, 200ms));
    EXPECT_EQ(initialised, 2);
    EXPECT_FALSE(m_controller->readyWithinWelcome);
    ASSERT_EQ(writtenAtConfigured.size(), 1u);
    const auto& lines = writtenAtConfigured.front();
    const auto park = std::find(lines.begin(), lines.end(), "PK SET 250");
    ASSERT_NE(park, lines.end()) << "configured before the new configure step";
    EXPECT_NE(std::find_if(park, lines.end(), isSynchronisation), lines.end())
        << "configured before the new configure step's synchronisation";
}

TEST_F(ControlDevice, AReadyWhileTheUnitAnswersIsNotLostAmongItsLines)
{
    // The only "READY" is said while the welcome block is on its way: it comes before or after the
    // block, never inside it, where it would be taken for one of the unit's fields.
    m_controller->dropReady = true;
    m_controller->readyWithinWelcome = true;
    run();
    bringUp();
    EXPECT_FALSE(m_controller->readyWithinWelcome);
    EXPECT_EQ(configured, 1);
}

TEST_F(ControlDevice, AnotherUnitsConfigurationLeavesItPending)
{
    auto& device = run();
    ASSERT_TRUE(processEventsUntil([&] { return !connections.empty(); }));
    test::LogCapture log;
    device.applyConfiguration(configurationOf("AA-BB-CC-DD-EE-FF-00-11"));
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(processEventsUntil([&] { return configured > 0; }, 200ms));
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(log.contains("AA-BB-CC-DD-EE-FF-00-11", spdlog::level::warn));
    EXPECT_TRUE(log.contains(mockSerialNumber(), spdlog::level::warn));
}

TEST_F(ControlDevice, AConfigurationAnswersTheLifeCycleOnceWhenEverItComes)
{
    auto& device = run();
    // Before the unit is identified: kept until the life cycle asks for it.
    device.applyConfiguration(configurationOf(mockSerialNumber()));
    ASSERT_TRUE(processEventsUntil([&] { return device.isReady() && ready > 0; }));
    EXPECT_EQ(found, 1);
    // While ready nothing waits for it: it is stored and nothing goes out.
    m_controller->clear();
    device.applyConfiguration(configurationOf(mockSerialNumber()));
    device.synchronise(2s);
    EXPECT_FALSE(processEventsUntil([&] { return found > 1 || configured > 1; }, 200ms));
    EXPECT_EQ(m_controller->count("PK SET 250"), 0u);
    EXPECT_TRUE(device.isReady());
}

TEST_F(ControlDevice, ADisconnectionClearsTheFlagsAndTheUnitIsConfiguredAgain)
{
    auto& device = run();
    bringUp();
    device.setWhiteLight(true);
    device.setWhiteLight(true);
    device.setWhiteLight(false);
    device.setWhiteLight(true);
    ASSERT_TRUE(m_controller->waitForWritten("WL 1", 2));
    EXPECT_EQ(m_controller->count("WL 0"), 1u);
    EXPECT_EQ(configured, 1);

    m_controller->clear();
    simulateDisconnection(ModuleType::Control);
    ASSERT_TRUE(processEventsUntil([&] { return disconnected > 0; }));
    EXPECT_FALSE(device.isReady());
    EXPECT_THROW(device.setWhiteLight(false), Disconnection);
    ASSERT_TRUE(processEventsUntil([&] { return configured == 2 && device.isReady(); }));
    EXPECT_EQ(connections.size(), 2u);
    EXPECT_EQ(found, 2);
    // The white light is remembered: nothing new goes out.
    device.setWhiteLight(true);
    device.synchronise(2s);
    EXPECT_EQ(m_controller->count("WL 1"), 0u);
    EXPECT_EQ(m_controller->count("WL 0"), 0u);
    // Identified again; the unit's "READY" meeting the request in flight makes it write itself again.
    EXPECT_GE(m_controller->count("REQWM"), 1u);
}

TEST_F(ControlDevice, AUnitBackBeforeItsBuildersThreadRunsAgainIsConfiguredAfreshAndStaysReady)
{
    // As on the microscope: the device and its life cycle run on a thread of their own, and the
    // thread that built the device is busy while the unit is lost and back at once. Nothing here
    // runs this thread's events until the unit is configured again.
    auto& device = run();
    bringUp();
    QThread worker;
    worker.start();
    device.moveToThread(&worker);
    m_machine->moveToThread(&worker);
    // Back on this thread however the case ends, before the fixture destroys them.
    struct Return
    {
        ZVControl& device;
        TraceableStateMachine& machine;
        QThread& worker;
        ~Return()
        {
            QThread* const self = QThread::currentThread();
            QMetaObject::invokeMethod(
                &device.serial(),
                [this, self] {
                    device.moveToThread(self);
                    machine.moveToThread(self);
                },
                Qt::BlockingQueuedConnection);
            worker.quit();
            worker.wait();
        }
    } const giveBack{device, *m_machine, worker};
    std::mutex mutex;
    std::condition_variable changed;
    // What the unit had been told on its new connection each time the device said it was configured.
    std::vector<std::vector<std::string>> writtenAtConfigured;
    // Goes first at the case's end, and the report with it.
    QObject listening;
    QObject::connect(
        &device.serial(), &GenericDevice::configured, &listening,
        [&] {
            {
                std::lock_guard lock(mutex);
                writtenAtConfigured.push_back(m_controller->writtenLines());
            }
            changed.notify_all();
        },
        Qt::DirectConnection);

    // On its new connection the unit says "READY" while it identifies itself, before the
    // configure step: only the flags of the lost connection could take that for the configuration.
    m_controller->readyWithinWelcome = true;
    m_controller->clear();
    simulateDisconnection(ModuleType::Control);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return !writtenAtConfigured.empty(); }));
        EXPECT_FALSE(m_controller->readyWithinWelcome);
        // Configured on the new connection's own configure step and synchronisation, not on the
        // flags of the connection that was lost.
        const auto& lines = writtenAtConfigured.front();
        const auto park = std::find(lines.begin(), lines.end(), "PK SET 250");
        ASSERT_NE(park, lines.end()) << "configured before the new configure step";
        EXPECT_NE(std::find_if(park, lines.end(), isSynchronisation), lines.end())
            << "configured before the new configure step's synchronisation";
    }
    // The loss reaches this thread at last, then the unit's readiness, and it stays ready.
    EXPECT_TRUE(processEventsUntil([&] { return disconnected > 0; }));
    EXPECT_TRUE(processEventsUntil([&] { return device.isReady(); }));
    device.synchronise(2s);
    EXPECT_TRUE(device.isReady());
}

TEST_F(ControlDevice, TheIdentityReadFromAnotherThreadIsAlwaysWhole)
{
    auto& device = run();
    // Read while the unit identifies itself, first and after each reconnection: a reader sees the
    // blank record or the unit's whole one, never a mix.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!stop) {
            const ZVControlInfo identity = device.info();
            const bool blank = identity.modelId.empty() && identity.model == ZvModel::Unknown
                               && identity.serialNumber.empty() && identity.electronicsRevision == 0;
            const bool whole = identity.modelId == "ZV-K2" && identity.model == ZvModel::ZVK2
                               && identity.serialNumber == mockSerialNumber() && identity.electronicsRevision == 2;
            if (!blank && !whole)
                ++mixed;
            ++reads;
        }
    });
    bringUp();
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        simulateDisconnection(ModuleType::Control);
        ASSERT_TRUE(processEventsUntil([&] { return disconnected == cycle; }));
        ASSERT_TRUE(processEventsUntil([&] { return configured == cycle + 1 && device.isReady(); }));
    }
    // The reader's thread may not have run yet on a loaded machine: it reads at least once.
    EXPECT_TRUE(processEventsUntil([&] { return reads.load() > 0; }));
    stop = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(device.info().serialNumber, mockSerialNumber());
}

TEST_F(ControlDevice, TheArmAnswersThroughTheEmulatedUnit)
{
    auto& device = run();
    bringUp();
    int stopped = 0;
    int turns = 0;
    QObject::connect(
        &device.events(), &ZVControlDeviceEvents::armStopped, &device.events(), [&] { ++stopped; },
        Qt::QueuedConnection);
    QObject::connect(
        &device.events(), &ZVControlDeviceEvents::fullTurn, &device.events(), [&] { ++turns; }, Qt::QueuedConnection);
    device.arm().rotate(1.0);
    ASSERT_TRUE(processEventsUntil([&] { return turns >= 3; }));
    device.arm().moveTo(100);
    ASSERT_TRUE(processEventsUntil([&] { return stopped > 0; }));
    EXPECT_TRUE(m_controller->waitForWritten("MOT HOME 1 100"));
}

TEST_F(ControlDevice, AReceiverOfArmStoppedMayMoveTheArmAgainAtOnce)
{
    auto& device = run();
    bringUp();
    std::atomic<int> stopped{0};
    // Direct: the receiver runs where the stop is told and asks for the position the arm holds,
    // which is told again from inside the call.
    QObject::connect(
        &device.events(), &ZVControlDeviceEvents::armStopped, &device.events(),
        [&] {
            if (++stopped == 1) {
                device.arm().moveTo(100);
            }
        },
        Qt::DirectConnection);
    device.arm().moveTo(100);
    ASSERT_TRUE(processEventsUntil([&] { return stopped >= 2; }));
    EXPECT_TRUE(device.arm().waitParked(std::chrono::seconds(1)));
}

TEST_F(ControlDevice, ASynchronisationWithoutEchoEndsAfterItsTimeout)
{
    auto& device = run();
    bringUp();
    m_controller->swallowSynchronisation = true;
    test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    device.synchronise(150ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_TRUE(log.contains("ZVControl synchronisation timed out", spdlog::level::err));
}

TEST_F(ControlDevice, OneSharedPingHandleSuspendsThePingUntilTheLastOwnerLetsGo)
{
    auto& device = run();
    bringUp();
    ASSERT_TRUE(m_controller->waitForWritten("PINGHOST", 2));
    auto first = device.pingDisabler();
    auto second = device.pingDisabler();
    EXPECT_EQ(first, second);
    m_controller->clear();
    // A wait in progress may end in one last ping.
    EXPECT_FALSE(m_controller->waitForWritten("PINGHOST", 2, 400ms));
    first.reset();
    m_controller->clear();
    EXPECT_FALSE(m_controller->waitForWritten("PINGHOST", 1, 300ms));

    // A configuration step while the handle is held keeps it suspended.
    simulateDisconnection(ModuleType::Control);
    ASSERT_TRUE(processEventsUntil([&] { return configured == 2 && device.isReady(); }));
    m_controller->clear();
    EXPECT_FALSE(m_controller->waitForWritten("PINGHOST", 1, 300ms));

    second.reset();
    EXPECT_TRUE(m_controller->waitForWritten("PINGHOST", 2));
    // A new handle after the last one went is a new one.
    EXPECT_NE(device.pingDisabler(), nullptr);
}

TEST_F(ControlDevice, APingHandleOutlivingItsDeviceIsHarmless)
{
    run();
    bringUp();
    auto handle = m_device->pingDisabler();
    m_machine.reset();
    m_device.reset();
    handle.reset();
    SUCCEED();
}

TEST(ControlDeviceTriggers, PeriodsComeFromTheAcquisitionConfiguration)
{
    ZVControl device(serialFactory(), appConfig::AcquisitionConfig{}, acceptAllZvModels);
    EXPECT_EQ(device.trigger().periodUs, 20000);
    EXPECT_EQ(device.trigger().pre, 0);
    EXPECT_EQ(device.trigger().length, 0);
    // Not ready: the command is refused, the trigger is kept.
    EXPECT_THROW(device.setTrigger({1, 2, 3}), Disconnection);
    EXPECT_EQ(device.trigger().periodUs, 1);
    EXPECT_FALSE(device.isReady());
}

TEST(ControlDeviceTriggers, NonPositiveDivisorsAreRefused)
{
    struct Case
    {
        const char* key;
        std::function<void(appConfig::AcquisitionConfig&)> set;
    };
    const std::vector<Case> cases{{"armTurnTimeMsec", [](auto& c) { c.armTurnTimeMsec = 0; }},
                                  {"hologramsPerSet", [](auto& c) { c.hologramsPerSet = 0; }},
                                  {"hologramsPerSet", [](auto& c) { c.hologramsPerSet = -4; }},
                                  {"calibFps", [](auto& c) { c.calibFps = 0; }},
                                  {"calibFps", [](auto& c) { c.calibFps = -50; }}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.key);
        appConfig::AcquisitionConfig config;
        entry.set(config);
        test::LogCapture log;
        int made = 0;
        EXPECT_THROW(ZVControl(
                         [&](ZVControlInfoStore& info, const TriggerParams& trigger) {
                             ++made;
                             return std::make_unique<ZVControlSerial>(info, trigger, 100ms, 100ms);
                         },
                         config, acceptAllZvModels),
                     zv::LogicError);
        EXPECT_EQ(made, 0);
        EXPECT_TRUE(log.contains(entry.key, spdlog::level::err));
    }
}

TEST(ControlDeviceTriggers, AnEmptyFactoryIsRefused)
{
    EXPECT_THROW(ZVControl({}, appConfig::AcquisitionConfig{}, acceptAllZvModels), std::bad_function_call);
}

} // namespace
} // namespace zv::devices
