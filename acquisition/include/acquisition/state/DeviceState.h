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

protected:
    zv::devices::Morvane& device() const { return m_device; }

private:
    zv::devices::Morvane& m_device;
};

} // namespace zv::acquisition
