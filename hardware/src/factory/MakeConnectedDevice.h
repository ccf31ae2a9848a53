#pragma once

// Builds a device and attaches its life cycle under the parent state, for the factories.

#include "hardware/DeviceLifeCycle.h"

#include <QString>

#include <memory>
#include <utility>

namespace zv::devices {

/// Attaches device under parent as name and hands it back; if attaching throws, the device is
/// destroyed with it.
template <class Device>
std::unique_ptr<Device> connectDevice(std::unique_ptr<Device> device, const QString& name, TraceableState& parent)
{
    connectDeviceToStateMachine(*device, name, parent);
    return device;
}

/// Constructs Device from arguments, then attaches it; a constructor that throws attaches nothing.
template <class Device, class... Arguments>
std::unique_ptr<Device> makeConnectedDevice(const QString& name, TraceableState& parent, Arguments&&... arguments)
{
    return connectDevice(std::make_unique<Device>(std::forward<Arguments>(arguments)...), name, parent);
}

} // namespace zv::devices
