// What every control-unit device promises the layers above it, run against the stub those layers
// test with and against the control-unit device on the emulated unit.

#include <hardware/DeviceLifeCycle.h>
#include <hardware/Disconnection.h>
#include <hardware/control/ZVControl.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlMockPort.h>
#include <hardware/control/ZVControlSerial.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/ControlUnitStub.h>
#include <hardware/testing/EventLoop.h>

#include <definitions/microscope/Configuration.h>
#include <definitions/sarnik/appsettings.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

// The unit's own serial number, its park position and trigger timing.
Configuration unitConfiguration()
{
    Configuration configuration;
    configuration.serial = mockSerialNumber();
    configuration.camera.trgPre = 600;
    configuration.camera.trgLen = 400;
    configuration.control.parkPos = 250;
    return configuration;
}

class ControlUnitUnderTest
{
public:
    virtual ~ControlUnitUnderTest() = default;
    virtual IZVControlDevice& device() = 0;
    /// A unit that is not ready (never connected).
    virtual void makeNotReady() = 0;
    /// Connected and configured with unitConfiguration(), until ready.
    virtual bool makeReady() = 0;
};

class StubUnderTest : public ControlUnitUnderTest
{
public:
    IZVControlDevice& device() override { return m_stub; }
    void makeNotReady() override { m_stub.ready = false; }
    bool makeReady() override
    {
        m_stub.applyConfiguration(unitConfiguration());
        return m_stub.isReady();
    }

private:
    testing::ControlUnitStub m_stub;
};

// The control-unit device on its serial device and life cycle, behind the emulated unit, driven
// on this thread's event loop.
class EmulatedUnderTest : public ControlUnitUnderTest
{
public:
    EmulatedUnderTest()
    {
        useShortReconnectionDelayForTesting(10ms);
        registerZVControlSerialMock(ZvModel::ZVK2);
        m_device = std::make_unique<ZVControl>(
            [](ZVControlInfoStore& info, const TriggerParams& trigger) {
                return std::make_unique<ZVControlSerial>(info, trigger, 100ms, 100ms);
            },
            appConfig::AcquisitionConfig{}, acceptAllZvModels);
        QObject::connect(&m_device->events(), &ZVControlDeviceEvents::connectedToDevice,
                         [this](const QString&, bool) { ++m_connections; });
    }
    ~EmulatedUnderTest() override
    {
        m_machine.reset();
        m_device.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
        useShortReconnectionDelayForTesting(3000ms);
    }
    IZVControlDevice& device() override { return *m_device; }
    void makeNotReady() override {}
    bool makeReady() override
    {
        m_machine = std::make_unique<TraceableStateMachine>("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, m_machine.get());
        connectDeviceToStateMachine(m_device->serial(), "control", *running);
        m_machine->setInitialState(running);
        m_machine->start();
        if (!processEventsUntil([this] { return m_connections > 0; }))
            return false;
        m_device->applyConfiguration(unitConfiguration());
        return processEventsUntil([this] { return m_device->isReady(); });
    }

private:
    std::unique_ptr<ZVControl> m_device;
    std::unique_ptr<TraceableStateMachine> m_machine;
    int m_connections = 0;
};

struct Implementation
{
    const char* name;
    std::function<std::unique_ptr<ControlUnitUnderTest>()> make;
};

class ControlUnitConformance : public ::testing::TestWithParam<Implementation>
{
protected:
    IZVControlDevice& unit() { return m_unit->device(); }

    std::unique_ptr<ControlUnitUnderTest> m_unit = GetParam().make();
};

void expectDisconnection(const std::function<void()>& command)
{
    try {
        command();
        ADD_FAILURE() << "no exception";
    } catch (const Disconnection& lost) {
        EXPECT_EQ(lost.moduleType(), ModuleType::Control);
    }
}

TEST_P(ControlUnitConformance, AUnitThatIsNotReadyRefusesCommandsAndEndsItsWaits)
{
    m_unit->makeNotReady();
    EXPECT_FALSE(unit().isReady());
    // The trigger is stored before it is sent.
    expectDisconnection([&] { unit().setTrigger(TriggerParams{20000, 600, 400}); });
    EXPECT_EQ(unit().trigger().periodUs, 20000);
    expectDisconnection([&] { unit().synchronise(100ms); });
    expectDisconnection([&] { unit().setWhiteLight(true); });
    expectDisconnection([&] { unit().laser().setLaser(LaserRI); });
    EXPECT_EQ(unit().laser().laser(), LaserOff);
    expectDisconnection([&] { unit().fluo().setFluoTrigger(100, 50); });
    expectDisconnection([&] { unit().extra().sendRaw("WL 1"); });
    EXPECT_FALSE(unit().arm().waitParked(0s));
    EXPECT_FALSE(unit().opd().waitForStopped());
}

TEST_P(ControlUnitConformance, TheTriggerIsKeptAndTheUnitSynchronises)
{
    ASSERT_TRUE(m_unit->makeReady());
    unit().setTrigger(TriggerParams{33333, 600, 400});
    const auto trigger = unit().trigger();
    EXPECT_EQ(trigger.periodUs, 33333);
    EXPECT_EQ(trigger.pre, 600);
    EXPECT_EQ(trigger.length, 400);
    unit().setWhiteLight(true);
    unit().setWhiteLight(false);
    EXPECT_NO_THROW(unit().synchronise(2s));
}

TEST_P(ControlUnitConformance, TheArmParksAtItsTargetsWithinOneTurn)
{
    ASSERT_TRUE(m_unit->makeReady());
    auto& arm = unit().arm();
    EXPECT_EQ(arm.ticks(), 3200);
    EXPECT_THROW(arm.moveTo(3201), std::runtime_error);
    EXPECT_TRUE(arm.moveToAndWait(1000));
    arm.moveRelativeToPark(0);
    EXPECT_TRUE(arm.waitParked(2s));
    // Turning freely, the arm stands nowhere until it is parked again.
    arm.rotate(0.001);
    EXPECT_THROW(arm.waitParked(0s), std::runtime_error);
    EXPECT_TRUE(arm.moveToAndWait(250));
}

TEST_P(ControlUnitConformance, TheLaserSelectionIsOneOfThree)
{
    ASSERT_TRUE(m_unit->makeReady());
    auto& laser = unit().laser();
    for (const int selection : {LaserRI, LaserAF, LaserOff}) {
        laser.setLaser(selection);
        EXPECT_EQ(laser.laser(), selection);
    }
    laser.setLaser(LaserRI);
    EXPECT_THROW(laser.setLaser(3), LogicError);
    EXPECT_EQ(laser.laser(), LaserRI);
}

TEST_P(ControlUnitConformance, MirrorsAreClampedAndNumberedOneToFive)
{
    ASSERT_TRUE(m_unit->makeReady());
    auto& mems = unit().mems();
    mems.setMain({0.5, -0.25}, true);
    EXPECT_EQ(mems.main(), (std::pair<double, double>{0.5, -0.25}));
    mems.setAuxiliary(2, {5000, -5000});
    EXPECT_EQ(mems.auxiliary(2), (std::pair<int, int>{3000, -3000}));
    mems.setAuxiliary(3, {12, -34});
    EXPECT_EQ(mems.auxiliary(3), (std::pair<int, int>{12, -34}));
    EXPECT_THROW(mems.auxiliary(0), std::logic_error);
    EXPECT_THROW(mems.auxiliary(6), std::logic_error);
    EXPECT_THROW(mems.setAuxiliary(6, {1, 1}), std::logic_error);
}

TEST_P(ControlUnitConformance, TheOpticalPathMovesWithinItsLimit)
{
    ASSERT_TRUE(m_unit->makeReady());
    auto& opd = unit().opd();
    opd.moveTo(100);
    EXPECT_TRUE(opd.waitForStopped());
    EXPECT_EQ(opd.position(), 100);
    opd.moveTo(651);
    EXPECT_EQ(opd.position(), 100);
    opd.setOrigin(-40);
    EXPECT_TRUE(opd.hasOrigin());
    EXPECT_EQ(opd.origin(), -40);
}

TEST_P(ControlUnitConformance, OutOfRangeSettingsAndLinesWithLineEndsAreRefused)
{
    ASSERT_TRUE(m_unit->makeReady());
    EXPECT_THROW(unit().fluo().setFluoTrigger(100, 100), LogicError);
    EXPECT_NO_THROW(unit().fluo().setFluoTrigger(100, 50));
    auto& extra = unit().extra();
    EXPECT_EQ(extra.parkPosition(), 250);
    for (const int position : {-1, 3200}) {
        SCOPED_TRACE(position);
        EXPECT_THROW(extra.setParkPosition(position), LogicError);
    }
    EXPECT_EQ(extra.parkPosition(), 250);
    extra.setParkPosition(300);
    EXPECT_EQ(extra.parkPosition(), 300);
    EXPECT_THROW(extra.setModel("ZV-K2\nRESET"), InvalidArgument);
    EXPECT_THROW(extra.sendRaw("WL 1\r"), InvalidArgument);
}

INSTANTIATE_TEST_SUITE_P(
    ControlUnits, ControlUnitConformance,
    ::testing::Values(Implementation{"Stub", [] { return std::make_unique<StubUnderTest>(); }},
                      Implementation{"EmulatedUnit", [] { return std::make_unique<EmulatedUnderTest>(); }}),
    [](const ::testing::TestParamInfo<Implementation>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv::devices
