#include "hardware/control/ZVControlFluo.h"

#include "hardware/LogAndThrow.h"
#include "hardware/control/ControlCommands.h"
#include "hardware/serial/SerialDevice.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::devices {

ZVControlFluo::ZVControlFluo(SerialDevice& device) : m_device(device) {}

void ZVControlFluo::setFluo(bool on)
{
    if (on == m_on.load())
        return;
    m_device.send(std::make_unique<SetFluo>(on), false);
    m_on = on;
}

void ZVControlFluo::setFluoTrigger(std::int64_t period, std::int64_t exposure)
{
    logger::getLogger("Hardware")->debug("{}:{} Set Fluo Timing. period:{} exposure:{}", ZV_HERE, period, exposure);
    if (exposure >= period)
        hardware::logAndThrow<zv::LogicError>(ZV_HERE,
                                              "Led duration time cannot be bigger than the camera trigger period");
    m_device.send(std::make_unique<SetFluoTrigger>(period, exposure), false);
}

void ZVControlFluo::startFluoBurst(std::uint64_t count)
{
    m_device.send(std::make_unique<StartFluoBurst>(count), false);
}

} // namespace zv::devices
