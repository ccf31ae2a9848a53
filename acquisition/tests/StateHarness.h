#pragma once

// A small machine around one activity state, as the acquisition machine holds it: "idle", the
// state entered from idle by one of the trigger's signals, and back to idle when the state
// finishes. The machine runs on the test's thread, where the emulated microscope's signals arrive
// queued from its device thread.

#include <acquisition/testing/EmulatedAcquisition.h>

#include <definitions/acquisition/FocusInfo.h>
#include <definitions/fluo/FluoParameters.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <hardware/factory/MockCameraController.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/Callbacks.h>
#include <zvtools/TState.h>

#include <QAbstractState>
#include <QObject>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace zv::acquisition::test {

/// The signals that enter the state under test: what the machine's own transitions carry, and
/// malformed ones.
class Trigger : public QObject
{
    Q_OBJECT
signals:
    void plain();
    void fluo(const zv::FluoParameters& parameters);
    void spot(const zv::FocusInfo::Coordinates& reference);
    void number(int value);
    void two(int a, int b);
};

/// The emulated camera, skipping every frame while told to.
class SkippingCamera : public devices::MockCameraController
{
public:
    using MockCameraController::MockCameraController;
    bool skipFrame() override { return skipping.load(); }
    std::atomic<bool> skipping{false};
};

class StateHarness
{
public:
    StateHarness() : machine(QStringLiteral("activity")), idle(new zv::TraceableState(QStringLiteral("idle"), &machine))
    {
        machine.setInitialState(idle);
    }

    /// Wires state (a child of machine) between idle and idle, entered by signal of the trigger.
    template <class Signal>
    void wire(QState& state, Signal signal)
    {
        m_state = &state;
        idle->addTransition(&trigger, signal, &state);
        state.addTransition(&state, &QState::finished, idle);
        entries = std::make_unique<QSignalSpy>(&state, &QState::entered);
        returns = std::make_unique<QSignalSpy>(idle, &QState::entered);
        machine.start();
        runUntil([this] { return idle->active(); }, std::chrono::seconds(5));
    }

    /// The child of the state under test with that object name (the connection check's too).
    QAbstractState* child(const char* name) const
    {
        return m_state->findChild<QAbstractState*>(QString::fromLatin1(name));
    }

    /// Whether the machine went back to idle count times in all since wire (the start excluded).
    bool backInIdle(int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return runUntil([&] { return returns->count() >= count + 1 && idle->active(); }, timeout);
    }

    /// Spies the entries of the named child from now on.
    std::unique_ptr<QSignalSpy> spyChild(const char* name) const
    {
        return std::make_unique<QSignalSpy>(child(name), &QAbstractState::entered);
    }

    zv::DefaultAnswerCallbacks callbacks;
    Trigger trigger;
    zv::TraceableStateMachine machine;
    zv::TraceableState* idle;
    std::unique_ptr<QSignalSpy> entries;
    std::unique_ptr<QSignalSpy> returns;

private:
    QState* m_state = nullptr;
};

/// The emulated acquisition whose hardware-autofocus exposure (as configured, in microseconds) is
/// long: the emulated camera does not take that time, but a shot's limit grows with it, so that a
/// loaded machine keeps within it; the camera's capture wait is as long.
class LongAutofocusExposureTest : public EmulatedAcquisitionTest
{
protected:
    static constexpr int autofocusExposureUs = 1500000;

    void startMicroscope(ZvModel model)
    {
        devices::test::MicroscopeSetup setup;
        setup.model = model;
        setup.buildOnCallingThread = true;
        devices::test::prepareBenchInstrument(*m_instrument, model, *appConfig);
        m_instrument->configuration.autofocusSettings.exposure = autofocusExposureUs;
        // Room for the bench to render full sensor frames on a loaded machine, and in a sanitizer's
        // slower build.
        appConfig->acquisition.cameraCaptureTimeoutMs =
            static_cast<int>(zv::test::scaled(std::chrono::milliseconds(5000)).count());
        build(setup, std::make_unique<zv::MockConfigurationProvider>(model, m_instrument->configuration));
        ASSERT_TRUE(waitReady());
        ASSERT_TRUE(waitSignal("idleEntered", 1, std::chrono::seconds(30)));
    }
};

inline zv::FluoParameters fluoParameters(zv::FluoChannel channel, double exposureSeconds, int intensity = 50)
{
    return zv::FluoParameters(channel, 1, zv::FluoParameters::Seconds(exposureSeconds), 1, intensity,
                              zv::DistanceMicrometres(2.0));
}

} // namespace zv::acquisition::test
