#include "hardware/factory/EmulationZvModelArgument.h"

#include <logging/Logger.h>

#include <array>
#include <utility>

namespace zv::devices {

ZvModel zvModelFromEmulationZvModel(EmulationZvModel value)
{
    switch (value) {
    case EmulationZvModel::ZVK1:
        return ZvModel::ZVK1;
    case EmulationZvModel::ZVK2:
        return ZvModel::ZVK2;
    case EmulationZvModel::ZVK4:
        return ZvModel::ZVK4;
    case EmulationZvModel::ZVK6:
        return ZvModel::ZVK6;
    case EmulationZvModel::OFF:
    case EmulationZvModel::ON:
        break;
    }
    logger::getLogger("Hardware")
        ->debug("{}:{} No emulation zvModel has been entered. Selecting ZvModel::ZVK1 by default.", ZV_HERE);
    return ZvModel::ZVK1;
}

EmulationZvModelArgument::EmulationZvModelArgument(const QString& optionName) : m_optionName(optionName) {}

QCommandLineOption EmulationZvModelArgument::option() const
{
    // ZVK6 is accepted as well; the help text has never listed it.
    return QCommandLineOption(m_optionName, "ZV: [ON][OFF][ZVK1][ZVK2][ZVK4], default ON.", m_optionName, "ON");
}

bool EmulationZvModelArgument::parse(const QString& value)
{
    static const std::array<std::pair<const char*, EmulationZvModel>, 6> texts = {{
        {"ON", EmulationZvModel::ON},
        {"OFF", EmulationZvModel::OFF},
        {"ZVK1", EmulationZvModel::ZVK1},
        {"ZVK2", EmulationZvModel::ZVK2},
        {"ZVK6", EmulationZvModel::ZVK6},
        {"ZVK4", EmulationZvModel::ZVK4},
    }};
    for (const auto& [text, model] : texts) {
        if (value == QLatin1String(text)) {
            m_value = model;
            onParsed(m_value);
            return true;
        }
    }
    return false;
}

} // namespace zv::devices
