#include "kelvo_analytics/protocols/ScriptRunner.h"

namespace zv::kelvo_analytics::protocols {

ScriptRunner::ScriptRunner()
{
    connect(
        this, &ScriptRunner::cancel, this, [this] { m_cancelled = true; }, Qt::DirectConnection);
}

ScriptRunner::~ScriptRunner() = default;

bool ScriptRunner::isCancelled() const
{
    return m_cancelled;
}

bool ScriptRunner::run(Script& script, const boost::filesystem::path& python, Script::Input input,
                       const boost::filesystem::path& output, const std::vector<ProtocolRunParameter>& parameters,
                       const std::map<QString, QString>& environment, const std::vector<QString>& unsetVariables,
                       const std::vector<std::string>& extraArguments, const Script::Progress& progress)
{
    if (m_cancelled)
        return false;
    script.setRunnerFlag(&m_cancelled);
    const QMetaObject::Connection connection = connect(
        this, &ScriptRunner::cancel, this, [&script] { script.cancel(); }, Qt::DirectConnection);
    struct Disconnect
    {
        const QMetaObject::Connection& connection;
        Script& script;
        ~Disconnect()
        {
            QObject::disconnect(connection);
            script.setRunnerFlag(nullptr);
        }
    } disconnect{connection, script};
    script.run(python, input, output, parameters, environment, unsetVariables, extraArguments, progress);
    return !m_cancelled;
}

} // namespace zv::kelvo_analytics::protocols
