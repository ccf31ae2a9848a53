#include "acquisition/state/DeviceState.h"

#include <devices/Morvane.h>

namespace zv::acquisition {

DeviceState::DeviceState(const QString& name, zv::devices::Morvane& device, QState* parent)
    : zv::TraceableState(name, parent), m_device(device)
{
}

DeviceState::~DeviceState() = default;

} // namespace zv::acquisition
