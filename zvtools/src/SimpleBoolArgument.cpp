/*
 * A command line flag without a value: its mere presence turns the stored bool to true.
 */
#include "zvtools/SimpleBoolArgument.h"

namespace zv {

SimpleBoolArgument::SimpleBoolArgument(QString name, QString description, bool value)
    : m_name(std::move(name)), m_description(std::move(description)), m_value(value)
{
}

QCommandLineOption SimpleBoolArgument::option() const
{
    return QCommandLineOption(m_name, m_description);
}

bool SimpleBoolArgument::parse(const QString& value)
{
    // A flag given with a value is refused and leaves m_value unchanged.
    if (!value.isEmpty())
        return false;
    m_value = true;
    return true;
}

} // namespace zv
