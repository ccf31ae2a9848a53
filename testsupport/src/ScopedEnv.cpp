#include "testsupport/ScopedEnv.h"

#include <QByteArray>
#include <QtGlobal>

namespace zv::test {
namespace {

// Through Qt, whose readers (a starting QThread asks whether to use GLib) take the same lock: a
// variable added while another thread reads the environment reallocates the array under it.
void setVariable(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        qputenv(name.c_str(), QByteArray::fromStdString(*value));
    else
        qunsetenv(name.c_str());
}

} // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name))
{
    if (qEnvironmentVariableIsSet(m_name.c_str()))
        m_old = qgetenv(m_name.c_str()).toStdString();
    setVariable(m_name, value);
}

ScopedEnv::~ScopedEnv()
{
    setVariable(m_name, m_old);
}

} // namespace zv::test
