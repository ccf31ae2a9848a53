/*
 * Builds the bench on which full-turn states run: an emulated instrument, the calibration hardware
 * over it, and a machine that rests in "idle". SetUp() creates these, host() hangs the state under
 * test next to "idle" and starts the machine, and each runOnce() makes one round trip through that
 * state. Signal handlers add up images, turns and lost connections for the tests to compare, while
 * EntryLog notes the order in which states are entered.
 */
#include "FullTurnFixture.h"

#include <hardware/DeviceEvents.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/ZVControl.h>

#include <QFinalState>
#include <QSignalTransition>

#include <gtest/gtest.h>
#include <testsupport/WaitUntil.h>

#include <algorithm>

namespace zv::devices::test {

// The connections end with each state, not with this log, so the log must outlive the last entry
// it can see.
EntryLog::EntryLog(const QObject& root, bool childrenOnly)
{
    const auto options = childrenOnly ? Qt::FindDirectChildrenOnly : Qt::FindChildrenRecursively;
    for (auto* state : root.findChildren<QAbstractState*>(QString(), options)) {
        QObject::connect(state, &QAbstractState::entered, state,
                         [this, state] { m_entries.push_back(state->objectName().toStdString()); });
    }
}

int EntryLog::count(const std::string& name) const
{
    return static_cast<int>(std::count(m_entries.begin(), m_entries.end(), name));
}

void FullTurnBench::SetUp()
{
    GpuFixture::SetUp();
    auto configuration = instrumentConfiguration();
    // Must be set before the instrument is built from this configuration.
    configuration.control.armToPositionTimeoutMs = armToPositionTimeoutMs;
    instrument = std::make_unique<EmulatedInstrument>(configuration, nullptr, 1000, side);
    hardware =
        state::HardwareAbstraction::create(instrument->camera(), instrument->control(), instrument->configuration());
    QObject::connect(hardware.get(), &state::HardwareAbstraction::connectionLost,
                     [this](const ZVError& error) { lost.push_back(error); });
    QObject::connect(hardware.get(), &state::HardwareAbstraction::fullTurn, [this] { ++fullTurns; });
    // Direct: emitted on the thread that delivers the frames.
    QObject::connect(
        hardware.get(), &state::HardwareAbstraction::newImage, hardware.get(),
        [this](const PlaneData<unsigned char>&) { ++hardwareImages; }, Qt::DirectConnection);
    instrument->sync();
    instrument->unit().clear();
    machine = std::make_unique<TraceableStateMachine>("machine");
    idle = new QState(machine.get());
    idle->setObjectName("idle");
    machine->setInitialState(idle);
}

void FullTurnBench::TearDown()
{
    if (machine) {
        // stop() only requests the end; the machine is destroyed once it no longer runs.
        machine->stop();
        zv::test::waitUntil([this] { return !machine->isRunning(); }, std::chrono::seconds(10));
    }
    instrument->unit().setReplyFilter(nullptr);
    // Users go before what they use: the states, then the hardware, then the instrument whose
    // camera and control it was given.
    machine.reset();
    hardware.reset();
    instrument.reset();
    GpuFixture::TearDown();
}

void FullTurnBench::host(QState& state)
{
    idle->addTransition(&trigger, &Trigger::go, &state);
    state.addTransition(&state, &QState::finished, idle);
    QObject::connect(&state, &QState::finished, machine.get(), [this] { ++finishedRuns; });
    bool started = false;
    QObject::connect(machine.get(), &QStateMachine::started, machine.get(), [&started] { started = true; });
    machine->start();
    // A signal transition listens only while its source state is active, so a go() sent before
    // "idle" is entered would be lost.
    zv::test::waitUntil([&started] { return started; }, std::chrono::seconds(10));
}

bool FullTurnBench::runOnce(std::chrono::milliseconds timeout)
{
    const int before = finishedRuns;
    emit trigger.go();
    // Both conditions are needed: "idle" is still active just after go(), and the count rises
    // before the machine is back in "idle".
    return zv::test::waitUntil([this, before] { return finishedRuns > before && idle->active(); }, timeout);
}

std::vector<std::string> FullTurnBench::received()
{
    instrument->sync();
    std::vector<std::string> lines;
    for (auto& line : instrument->unit().lines()) {
        if (line != "PINGHOST") {
            lines.push_back(line);
        }
    }
    return lines;
}

void FullTurnBench::expectTurns(int images, int turns)
{
    // One turn accepts 15 to 45 images, two accept 30 to 90.
    EXPECT_NEAR(images, turns * turn, turns * turn / 2);
}

int FullTurnBench::countPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    // Searching backwards from position 0 can match only at the start of the line; an empty prefix
    // counts every line.
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

} // namespace zv::devices::test
