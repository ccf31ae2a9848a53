#include "impls/ConfigurationEvents.h"

#include <utility>

namespace zv {

ZVConfigurationFoundEvent::ZVConfigurationFoundEvent(Configuration configuration)
    : QEvent(eventType()), m_configuration(std::move(configuration))
{
}

QEvent::Type ZVConfigurationFoundEvent::eventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

ZVConfigurationNotFoundEvent::ZVConfigurationNotFoundEvent(QString deviceSerial)
    : QEvent(eventType()), m_deviceSerial(std::move(deviceSerial))
{
}

QEvent::Type ZVConfigurationNotFoundEvent::eventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace zv
