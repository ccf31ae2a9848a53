#include "hardware/factory/ConfigPathArgument.h"

#include <foundation/PathUtils.h>

#include <system_error>

namespace zv::devices {

ConfigPathArgument::ConfigPathArgument() : ConfigPathArgument("config", "path to the local config file to use") {}

ConfigPathArgument::ConfigPathArgument(QString optionName, QString description)
    : m_optionName(std::move(optionName)), m_description(std::move(description))
{
}

QCommandLineOption ConfigPathArgument::option() const
{
    return QCommandLineOption(m_optionName, m_description, "[file]");
}

bool ConfigPathArgument::parse(const QString& value)
{
    m_path = Path(pathFromQString(value));
    std::error_code error;
    m_accepted = !m_path.asStd().empty() && std::filesystem::is_regular_file(m_path.asStd(), error);
    return m_accepted;
}

AppConfigPathArgument::AppConfigPathArgument()
    : ConfigPathArgument("appConfig", "path to the local app config file to use")
{
}

} // namespace zv::devices
