#pragma once

// The motorised stage on the emulated controller (port 99), driven by its real serial device and
// life cycle on this thread's event loop. The controller travels at 1000 mm/s on a clock that the
// test drives: either one that steps forward at every reading (moves end after a few polls) or
// one that stands still until advanced. Every command the controller is given is recorded.

#include "ControlUnitTestbed.h"

#include <hardware/DeviceLifeCycle.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/stage/PriorStage.h>
#include <hardware/stage/PriorStageSerial.h>
#include <hardware/stage/PriorTransactions.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>

#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::devices::testing {

inline Position micrometres(double x, double y, double z)
{
    return Position(Distance(x * 1e-6), Distance(y * 1e-6), Distance(z * 1e-6));
}

// Steady time for the emulated controller. Stepping: every reading is a step later than the one
// before. Otherwise it moves only when advanced.
class StageClock
{
public:
    MockStagePortController::Clock function()
    {
        return [this] {
            const auto step = m_stepping ? m_step.load() : 0;
            return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_nanoseconds.fetch_add(step)));
        };
    }
    void setStepping(bool stepping) { m_stepping = stepping; }
    void advance(std::chrono::nanoseconds step) { m_nanoseconds += step.count(); }

private:
    std::atomic<bool> m_stepping{true};
    std::atomic<std::int64_t> m_step{std::chrono::nanoseconds(std::chrono::milliseconds(20)).count()};
    std::atomic<std::int64_t> m_nanoseconds{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

// The emulated controller's motion, recording every command line it is given.
class RecordingStageController : public MockStagePortController
{
public:
    RecordingStageController(Clock clock, std::chrono::milliseconds lag)
        : MockStagePortController(Distance(1.0), lag, std::move(clock))
    {
    }
    int filterCommand(const std::string& command) override
    {
        const std::lock_guard lock(m_mutex);
        m_commands.push_back(command);
        return 0;
    }
    std::vector<std::string> commands() const
    {
        const std::lock_guard lock(m_mutex);
        return m_commands;
    }
    /// The commands without the movement polls and position requests.
    std::vector<std::string> moves() const
    {
        auto all = commands();
        all.erase(std::remove_if(all.begin(), all.end(), [](const std::string& c) { return c == "$" || c == "P"; }),
                  all.end());
        return all;
    }
    long count(const std::string& command) const
    {
        const auto all = commands();
        return std::count(all.begin(), all.end(), command);
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_commands.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
};

class StageRig
{
public:
    explicit StageRig(std::chrono::milliseconds lag = std::chrono::milliseconds(0))
        : controller(std::make_shared<RecordingStageController>(clock.function(), lag))
    {
        useShortReconnectionDelayForTesting(std::chrono::milliseconds(10));
        resetStageTransactionsForTesting();
        registerMotorisedStageSerialMock(controller);
    }

    ~StageRig()
    {
        if (machine)
            machine->stop();
        stage.reset();
        machine.reset();
        unregisterAllSerialMocks();
        resetStageTransactionsForTesting();
    }

    /// Builds the stage under its life cycle, as the device factory does; not started yet.
    void build()
    {
        auto owned = std::make_unique<PriorStageSerial>(SerialVerbosityArgument::Transmissions);
        serial = owned.get();
        machine = std::make_unique<TraceableStateMachine>("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, machine.get());
        connectDeviceToStateMachine(*serial, "priorStage", *running);
        machine->setInitialState(running);
        stage = std::make_unique<PriorStage>(std::move(owned));
        auto* events = stage->events();
        // Counted where they are emitted (the serial worker for the movement signals).
        const auto count = [events](auto signal, std::atomic<int>& counter) {
            QObject::connect(
                events, signal, events, [&counter] { ++counter; }, Qt::DirectConnection);
        };
        count(&MotorisedStageDeviceEvents::movementStopped, stopped);
        count(&MotorisedStageDeviceEvents::translationStarted, started);
        count(&DeviceEvents::disconnected, disconnected);
        count(&DeviceEvents::ready, ready);
    }

    /// Starts the life cycle with configuration and waits until the stage is homed and ready, and
    /// its last homing commands are answered.
    bool startReady(const StageConfiguration& configuration = {})
    {
        stage->setConfiguration(configuration);
        machine->start();
        return processEventsUntil([this] { return stage->isReady(); }, std::chrono::seconds(20)) && settle();
    }

    /// Waits until the stage has left "ready" (its life cycle sees the disconnection) and is ready
    /// again after a new homing.
    bool readyAgain()
    {
        return processEventsUntil([this] { return !stage->isReady(); })
               && processEventsUntil([this] { return stage->isReady(); }, std::chrono::seconds(20)) && settle();
    }

    /// Puts the emulated stage at position (micrometres) and lets the device learn it.
    bool placeAt(const Position& position)
    {
        controller->startMovement(position);
        for (int i = 0; i < 100000 && controller->isMoving(); ++i)
            clock.advance(std::chrono::milliseconds(10));
        const int before = stopped;
        stage->retrievePosition(true);
        return processEventsUntil([&] { return stopped > before; });
    }

    /// Waits until the requests sent so far have been answered: two position requests that do not
    /// end a movement, the first of which is handled once the second is written.
    bool settle()
    {
        const long asked = controller->count("P");
        stage->retrievePosition(false);
        stage->retrievePosition(false);
        return processEventsUntil([&] { return controller->count("P") >= asked + 2; });
    }

    StageClock clock;
    std::shared_ptr<RecordingStageController> controller;
    PortSettings ports;
    std::unique_ptr<TraceableStateMachine> machine;
    PriorStageSerial* serial = nullptr;
    std::unique_ptr<PriorStage> stage;
    std::atomic<int> stopped{0};
    std::atomic<int> started{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> ready{0};
};

} // namespace zv::devices::testing
