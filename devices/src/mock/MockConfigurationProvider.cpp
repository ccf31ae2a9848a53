#include "devices/mock/MockConfigurationProvider.h"

#include "devices/mock/MockConfiguration.h"

#include <logging/Logger.h>

namespace zv {

MockConfigurationProvider::MockConfigurationProvider(ZvModel model, const std::optional<Configuration>& configuration)
    : m_model(model), m_configuration(configuration)
{
    // Checked here because a request arrives in a slot, which must not throw.
    if (!m_configuration && m_model != ZvModel::Unknown)
        firmwareModelId(m_model);
}

void MockConfigurationProvider::configurationRequested(QString deviceSerial)
{
    logger::getLogger("Devices")->info("{}:{} Mock config", ZV_HERE);
    if (m_configuration)
        emit configurationFound(*m_configuration);
    else
        emit configurationFound(getMockConfiguration(deviceSerial.toStdString(), m_model));
}

} // namespace zv
