#include <hardware/DeviceLifeCycle.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/ScriptedDevice.h>

#include <zvtools/TState.h>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;
using testing::ScriptedDevice;
using Signal = void (GenericDevice::*)() const;

const std::map<QString, std::vector<Signal>> pathTo = {
    {"connecting", {}},
    {"connectionFailed", {&GenericDevice::connectionFailed}},
    {"initialising", {&GenericDevice::connected}},
    {"configPending", {&GenericDevice::connected, &GenericDevice::initialised}},
    {"configure", {&GenericDevice::connected, &GenericDevice::initialised, &GenericDevice::configurationFound}},
    {"ready",
     {&GenericDevice::connected, &GenericDevice::initialised, &GenericDevice::configurationFound,
      &GenericDevice::configured}},
    {"disconnecting", {&GenericDevice::connected, &GenericDevice::initialisationFailed}},
};

// One device's life cycle inside a running machine, on this thread's event loop.
class LifeCycle
{
public:
    LifeCycle() : m_machine("machine"), m_running(new TraceableState("running", QState::ParallelStates, &m_machine))
    {
        connectDeviceToStateMachine(device, "device", *m_running);
        m_deviceState = m_running->findChild<QState*>("device");
        QObject::connect(m_deviceState, &QState::finished, [this] { ++finished; });
        QObject::connect(&device, &GenericDevice::ready, [this] { ++readySignals; });
        m_machine.setInitialState(m_running);
        m_machine.start();
        EXPECT_TRUE(processEventsUntil([this] { return active() == "connecting"; }));
    }

    QString active() const
    {
        for (auto* state : m_deviceState->findChildren<QAbstractState*>(Qt::FindDirectChildrenOnly)) {
            if (state->active())
                return state->objectName();
        }
        return {};
    }

    void emitSignal(Signal signal)
    {
        (device.*signal)();
        QCoreApplication::processEvents();
    }

    bool reach(const QString& state)
    {
        for (const Signal signal : pathTo.at(state))
            emitSignal(signal);
        return processEventsUntil([&] { return active() == state; });
    }

    QTimer* retryTimer() const { return m_running->findChild<QTimer*>(); }

    ScriptedDevice device;
    int finished = 0;
    int readySignals = 0;

private:
    TraceableStateMachine m_machine;
    TraceableState* m_running;
    QState* m_deviceState = nullptr;
};

struct Row
{
    const char* state;
    Signal signal;
    const char* signalName;
    const char* next;
    const char* entryCall; // the one call the new state makes; empty when the signal is ignored
};

TEST(DeviceLifeCycle, FollowsTheTransitionTable)
{
    const std::vector<Row> rows = {
        {"connecting", &GenericDevice::connected, "connected", "initialising", "initialise"},
        {"connecting", &GenericDevice::connectionFailed, "connectionFailed", "connectionFailed", "disconnectDevice"},
        {"connecting", &GenericDevice::connectionLost, "connectionLost", "connecting", ""},
        {"connectionFailed", &GenericDevice::connectionLost, "connectionLost", "connectionFailed", ""},
        {"connectionFailed", &GenericDevice::disconnected, "disconnected", "connectionFailed", ""},
        {"initialising", &GenericDevice::initialised, "initialised", "configPending", "checkConfiguration"},
        {"initialising", &GenericDevice::initialisationFailed, "initialisationFailed", "disconnecting",
         "disconnectDevice"},
        {"initialising", &GenericDevice::connectionLost, "connectionLost", "disconnecting", "disconnectDevice"},
        {"configPending", &GenericDevice::configurationFound, "configurationFound", "configure", "configure"},
        {"configPending", &GenericDevice::configurationMissing, "configurationMissing", "disconnecting",
         "disconnectDevice"},
        {"configPending", &GenericDevice::connectionLost, "connectionLost", "disconnecting", "disconnectDevice"},
        {"configure", &GenericDevice::configured, "configured", "ready", ""},
        {"configure", &GenericDevice::configurationFailed, "configurationFailed", "disconnecting", "disconnectDevice"},
        {"configure", &GenericDevice::connectionLost, "connectionLost", "disconnecting", "disconnectDevice"},
        {"ready", &GenericDevice::connectionLost, "connectionLost", "disconnecting", "disconnectDevice"},
        {"disconnecting", &GenericDevice::disconnected, "disconnected", "connecting", "start"},
        {"disconnecting", &GenericDevice::connectionLost, "connectionLost", "disconnecting", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.state) + " + " + row.signalName);
        LifeCycle lifeCycle;
        ASSERT_TRUE(lifeCycle.reach(row.state));
        lifeCycle.device.calls.clear();
        lifeCycle.emitSignal(row.signal);
        EXPECT_TRUE(processEventsUntil([&] { return lifeCycle.active() == row.next; }));
        const QStringList expected = QString(row.entryCall).isEmpty() ? QStringList{} : QStringList{row.entryCall};
        EXPECT_EQ(lifeCycle.device.calls, expected);
    }
}

TEST(DeviceLifeCycle, RequestStopEndsEveryStateWithOneStopCall)
{
    for (const auto& [state, path] : pathTo) {
        SCOPED_TRACE(state.toStdString());
        LifeCycle lifeCycle;
        ASSERT_TRUE(lifeCycle.reach(state));
        lifeCycle.device.calls.clear();
        lifeCycle.emitSignal(&GenericDevice::requestStop);
        EXPECT_TRUE(processEventsUntil([&] { return lifeCycle.finished == 1; }));
        EXPECT_EQ(lifeCycle.active(), "stop");
        EXPECT_EQ(lifeCycle.device.calls, QStringList{"stop"});
        lifeCycle.emitSignal(&GenericDevice::requestStop);
        EXPECT_EQ(lifeCycle.device.calls, QStringList{"stop"});
    }
}

TEST(DeviceLifeCycle, ReadyIsSignalledOncePerEntryAndReadBackByTheDevice)
{
    LifeCycle lifeCycle;
    EXPECT_FALSE(lifeCycle.device.isReady());
    ASSERT_TRUE(lifeCycle.reach("ready"));
    EXPECT_TRUE(lifeCycle.device.isReady());
    EXPECT_EQ(lifeCycle.readySignals, 1);
    lifeCycle.emitSignal(&GenericDevice::connectionLost);
    EXPECT_FALSE(lifeCycle.device.isReady());
    lifeCycle.emitSignal(&GenericDevice::disconnected);
    ASSERT_TRUE(lifeCycle.reach("ready"));
    EXPECT_EQ(lifeCycle.readySignals, 2);
}

TEST(DeviceLifeCycle, RetriesAfterFailedConnectionsUntilOneSucceeds)
{
    useShortReconnectionDelayForTesting(10ms);
    LifeCycle lifeCycle;
    lifeCycle.device.answerStart = true;
    lifeCycle.device.failingStarts = 3;
    const auto before = std::chrono::steady_clock::now();
    lifeCycle.emitSignal(&GenericDevice::connectionFailed); // the first answer, given by hand
    ASSERT_TRUE(processEventsUntil([&] { return lifeCycle.active() == "initialising"; }));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 40ms); // four timer periods
    EXPECT_EQ(lifeCycle.device.calls,
              (QStringList{"start", "disconnectDevice", "start", "disconnectDevice", "start", "disconnectDevice",
                           "start", "disconnectDevice", "start", "initialise"}));
    useShortReconnectionDelayForTesting(3000ms);
}

TEST(DeviceLifeCycle, ARetryTimerThatFiresAfterTheStopHasNoEffect)
{
    useShortReconnectionDelayForTesting(10ms);
    LifeCycle lifeCycle;
    ASSERT_TRUE(lifeCycle.reach("connectionFailed"));
    bool fired = false;
    QObject::connect(lifeCycle.retryTimer(), &QTimer::timeout, [&] { fired = true; });
    lifeCycle.emitSignal(&GenericDevice::requestStop);
    lifeCycle.retryTimer()->start(0); // as if it was still running
    ASSERT_TRUE(processEventsUntil([&] { return fired; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(lifeCycle.active(), "stop");
    EXPECT_EQ(lifeCycle.device.calls.count("start"), 1);
    useShortReconnectionDelayForTesting(3000ms);
}

} // namespace
} // namespace zv::devices
