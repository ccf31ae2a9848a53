#pragma once

// The life cycle shared by every device: connecting, connectionFailed (retried after the
// reconnection delay), initialising, configPending, configure, ready, disconnecting and the
// final stop, as a sub-state machine of the owner's machine.
//
// Threads: the states, the retry timer and the device live on the thread of the owner's machine.

#include <QString>

#include <chrono>

namespace zv {
class TraceableState;
}

namespace zv::devices {

class GenericDevice;

/// Builds the device's compound state named name as a child of parent; the device is not owned.
/// The caller starts the machine that holds parent.
void connectDeviceToStateMachine(GenericDevice& device, const QString& name, zv::TraceableState& parent);

/// Sets the delay before a failed connection is tried again (3000 ms at start); later entries into
/// "connectionFailed" use it. Any thread.
void useShortReconnectionDelayForTesting(std::chrono::milliseconds delay);
/// The delay in use. Any thread.
std::chrono::milliseconds reconnectionDelay();

} // namespace zv::devices
