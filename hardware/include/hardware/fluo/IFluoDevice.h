#pragma once

// The LED light source as the microscope layer sees it: the mounted filter configuration, the
// fluorescence channel each LED channel serves, channel selection and switching off.

#include <hardware/DeviceEvents.h>

#include <definitions/fluo/FluoChannel.h>

#include <map>
#include <string>
#include <vector>

class QThread;

namespace zv {
class FluoParameters;
}

namespace zv::devices {

class IFluoDevice
{
public:
    using Configurations = std::map<std::string, std::vector<zv::FluoChannel>>;

    virtual ~IFluoDevice() = default;
    virtual bool isReady() const = 0;
    virtual Configurations availableConfigurations() const = 0;
    virtual std::string configurationName() const = 0;
    virtual bool setConfiguration(const std::string& key, bool persist) = 0;
    virtual std::vector<zv::FluoChannel> channels() const = 0;
    virtual void switchOff() = 0;
    virtual void select(const zv::FluoParameters& parameters) = 0;
    virtual DeviceEvents* events() = 0;
    /// Moves the device's own Qt objects (its events object, its serial device or binding) to
    /// thread, for an owner that built the device on one thread and drives it from another. Call it
    /// on the thread they live on, before the device is used from thread. Does nothing by default.
    virtual void moveToThread(QThread* thread) { (void)thread; }
};

} // namespace zv::devices
