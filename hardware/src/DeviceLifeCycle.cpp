/*
 * Builds the part of a state machine that takes one device from connecting to ready and, after a
 * loss, round again. Entering a state calls the matching method of the device, and the signal the
 * device answers with selects the next state. A failed connection attempt waits for a timer before
 * the next one, while later failures pass through disconnecting and return to connecting once the
 * device reports that it is disconnected. The delay is one atomic value shared by the whole
 * process.
 */
#include "hardware/DeviceLifeCycle.h"

#include "hardware/GenericDevice.h"

#include <zvtools/TState.h>

#include <QSignalTransition>
#include <QTimer>

#include <atomic>
#include <memory>

namespace zv::devices {

namespace {

// Read by every state machine that enters "connectionFailed"; set by tests from any thread.
std::atomic<int> reconnectionDelayMs{3000};

} // namespace

// Takes effect the next time connectionFailed is entered; a timer already running keeps the
// interval it was started with.
void useShortReconnectionDelayForTesting(std::chrono::milliseconds delay)
{
    reconnectionDelayMs.store(static_cast<int>(delay.count()));
}

std::chrono::milliseconds reconnectionDelay()
{
    return std::chrono::milliseconds(reconnectionDelayMs.load());
}

// Everything created here is owned through parent: the states by way of deviceState, the timer
// directly. The device is only referred to.
void connectDeviceToStateMachine(GenericDevice& device, const QString& name, zv::TraceableState& parent)
{
    auto* const deviceState = new TraceableState(name, &parent);
    auto* const timer = new QTimer(&parent);
    timer->setSingleShot(true);

    auto* const connecting = new TraceableState("connecting", deviceState);
    auto* const connectionFailed = new TraceableState("connectionFailed", deviceState);
    auto* const initialising = new TraceableState("initialising", deviceState);
    auto* const configPending = new TraceableState("configPending", deviceState);
    auto* const configure = new TraceableState("configure", deviceState);
    auto* const ready = new TraceableState("ready", deviceState);
    auto* const disconnecting = new TraceableState("disconnecting", deviceState);
    auto* const stop = new TraceableFinalState("stop", deviceState);
    deviceState->setInitialState(connecting);

    // isReady is asked from any thread (a serial send checks it), while the state's own active
    // flag belongs to the machine's thread: the check reads a flag of its own.
    auto readyActive = std::make_shared<std::atomic<bool>>(false);
    // Connected ahead of GenericDevice::ready further down: Qt calls direct slots in the order
    // they were connected, so the ready check already answers true when that one runs.
    QObject::connect(
        ready, &QState::entered, ready, [readyActive] { readyActive->store(true); }, Qt::DirectConnection);
    QObject::connect(
        ready, &QState::exited, ready, [readyActive] { readyActive->store(false); }, Qt::DirectConnection);
    // The lambdas share ownership of the flag, so the check can still be asked after the states
    // are gone.
    device.setReadyCheck([readyActive] { return readyActive->load(); });

    // Used for each state but the final one, so a stop request is followed wherever the machine
    // stands; a state added without it would ignore the request.
    const auto stopOn = [&](QState* state) { state->addTransition(&device, &GenericDevice::requestStop, stop); };

    QObject::connect(connecting, &QState::entered, &device, &GenericDevice::start, Qt::DirectConnection);
    connecting->addTransition(&device, &GenericDevice::connected, initialising);
    connecting->addTransition(&device, &GenericDevice::connectionFailed, connectionFailed);
    stopOn(connecting);

    // With the timer as context, start runs in the timer's own thread, as QTimer requires. This
    // state has no transition on disconnected, so the disconnectDevice call below cannot cut the
    // wait short: with the default, connecting is entered again after 3000 ms.
    QObject::connect(connectionFailed, &QState::entered, timer, [timer] { timer->start(reconnectionDelayMs.load()); });
    QObject::connect(connectionFailed, &QState::entered, &device, &GenericDevice::disconnectDevice,
                     Qt::DirectConnection);
    connectionFailed->addTransition(timer, &QTimer::timeout, connecting);
    stopOn(connectionFailed);

    QObject::connect(initialising, &QState::entered, &device, &GenericDevice::initialise, Qt::DirectConnection);
    initialising->addTransition(&device, &GenericDevice::initialised, configPending);
    initialising->addTransition(&device, &GenericDevice::initialisationFailed, disconnecting);
    initialising->addTransition(&device, &GenericDevice::connectionLost, disconnecting);
    stopOn(initialising);

    QObject::connect(configPending, &QState::entered, &device, [&device] { device.checkConfiguration(); });
    configPending->addTransition(&device, &GenericDevice::configurationFound, configure);
    configPending->addTransition(&device, &GenericDevice::configurationMissing, disconnecting);
    configPending->addTransition(&device, &GenericDevice::connectionLost, disconnecting);
    stopOn(configPending);

    QObject::connect(configure, &QState::entered, &device, &GenericDevice::configure, Qt::DirectConnection);
    configure->addTransition(&device, &GenericDevice::configured, ready);
    configure->addTransition(&device, &GenericDevice::configurationFailed, disconnecting);
    configure->addTransition(&device, &GenericDevice::connectionLost, disconnecting);
    stopOn(configure);

    QObject::connect(ready, &QState::entered, &device, &GenericDevice::ready, Qt::DirectConnection);
    ready->addTransition(&device, &GenericDevice::connectionLost, disconnecting);
    stopOn(ready);

    QObject::connect(disconnecting, &QState::entered, &device, &GenericDevice::disconnectDevice, Qt::DirectConnection);
    disconnecting->addTransition(&device, &GenericDevice::disconnected, connecting);
    stopOn(disconnecting);

    QObject::connect(stop, &QState::entered, &device, &GenericDevice::stop, Qt::DirectConnection);
}

} // namespace zv::devices
