#include "hardware/stage/PriorStageSerial.h"

#include "hardware/Disconnection.h"
#include "hardware/stage/PriorTransactions.h"

#include <logging/Logger.h>

namespace zv::devices {

PriorStageSerial::PriorStageSerial(SerialVerbosityArgument::Level verbosity)
    : SerialDevice(
        lineSettings(),
        [verbosity](const std::string& line) {
            if (verbosity > 0)
                logger::getLogger("Hardware")->warn("{}:{} Unexpected prior message {}", ZV_HERE, line);
        },
        [] { return std::make_unique<SynchroniseStage>(std::chrono::milliseconds(500)); }, verbosity)
{
}

PriorStageSerial::~PriorStageSerial()
{
    // The worker runs transactions that point at this device: it stops before the object goes.
    stop();
}

SerialPortOptions PriorStageSerial::lineSettings()
{
    return {9600, 0, 0, 0, 8, "\r", "\r", ModuleType::Stage};
}

bool PriorStageSerial::acceptsPort(const SerialPortInfo& port) const
{
    return port.description == L"USB Serial Port";
}

void PriorStageSerial::checkConfiguration()
{
    if (m_configurationFound)
        emit configurationFound();
}

void PriorStageSerial::markConfigurationFound()
{
    m_configurationFound = true;
    emit configurationFound();
}

void PriorStageSerial::prepareDisconnection()
{
    try {
        send(std::make_unique<StopMovement>(), false);
    } catch (const Disconnection&) {
        // Not ready: there is nothing to halt through this link.
    }
}

} // namespace zv::devices
