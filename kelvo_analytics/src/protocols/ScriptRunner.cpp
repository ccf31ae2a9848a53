#include "kelvo_analytics/protocols/ScriptRunner.h"

namespace zv::kelvo_analytics::protocols {

ScriptRunner::ScriptRunner()
{
    // One connection for the runner's life: the script it reaches is taken under the lock that its
    // run holds to leave, so a cancel on another thread never reaches a script that has ended.
    connect(
        this, &ScriptRunner::cancel, this,
        [this] {
            m_cancelled = true;
            std::lock_guard lock(m_scriptLock);
            if (m_script != nullptr)
                m_script->cancel();
        },
        Qt::DirectConnection);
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
    {
        std::lock_guard lock(m_scriptLock);
        m_script = &script;
    }
    struct Release
    {
        ScriptRunner& runner;
        Script& script;
        ~Release()
        {
            std::lock_guard lock(runner.m_scriptLock);
            runner.m_script = nullptr;
            script.setRunnerFlag(nullptr);
        }
    } release{*this, script};
    script.run(python, input, output, parameters, environment, unsetVariables, extraArguments, progress);
    return !m_cancelled;
}

} // namespace zv::kelvo_analytics::protocols
