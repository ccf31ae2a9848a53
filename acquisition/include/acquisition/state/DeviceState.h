#pragma once

#include <zvtools/TState.h>

#include <QString>

class QState;

namespace zv::devices {
class Morvane;
}

namespace zv::acquisition {

/// Base of the acquisition's states that command the instrument: a traceable state that keeps
/// the microscope. Lives on the thread of its state machine.
class DeviceState : public zv::TraceableState
{
    Q_OBJECT
public:
    DeviceState(const QString& name, zv::devices::Morvane& device, QState* parent);
    ~DeviceState() override;

    /// What a single shot's time limit allows the microscope besides its exposures: it prepares
    /// its light and camera (150 ms of fixed waits for a fluorescence shot), starts the capture,
    /// fires and delivers, each step under a watchdog of its own that reports a device that does
    /// not answer. A busy workstation may take seconds over these.
    static constexpr int SHOT_PREPARATION_MS = 5000;

protected:
    zv::devices::Morvane& device() const { return m_device; }

private:
    zv::devices::Morvane& m_device;
};

} // namespace zv::acquisition
