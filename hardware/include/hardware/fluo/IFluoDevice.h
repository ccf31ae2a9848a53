#pragma once

// The LED light source as the microscope layer sees it: the mounted filter configuration, the
// fluorescence channel each LED channel serves, channel selection and switching off.

#include <hardware/DeviceEvents.h>

#include <definitions/fluo/FluoChannel.h>

#include <map>
#include <string>
#include <vector>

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
};

} // namespace zv::devices
