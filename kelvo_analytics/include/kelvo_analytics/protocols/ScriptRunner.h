#pragma once

// The handle through which another thread cancels a sequence of protocol steps: emitting cancel
// marks the runner cancelled and ends the step it is running. A runner serves one sequence; a
// cancelled runner stays cancelled.

#include <kelvo_analytics/protocols/Script.h>

#include <QObject>

#include <atomic>
#include <mutex>

namespace zv::kelvo_analytics::protocols {

/// Lives in the thread that created it; cancel may be emitted from any thread (its connections
/// are direct, so the flag and the kill happen on the emitting thread).
class ScriptRunner : public QObject
{
    Q_OBJECT

public:
    ScriptRunner();
    ~ScriptRunner() override;

    /// False at once, with nothing extracted or started, when the runner is cancelled; otherwise
    /// runs the script (exceptions pass through) and returns whether the runner is still not
    /// cancelled.
    bool run(Script& script, const boost::filesystem::path& python, Script::Input input,
             const boost::filesystem::path& output, const std::vector<ProtocolRunParameter>& parameters,
             const std::map<QString, QString>& environment, const std::vector<QString>& unsetVariables,
             const std::vector<std::string>& extraArguments, const Script::Progress& progress);

    bool isCancelled() const;

signals:
    void cancel();

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_scriptLock;
    /// The script being run, if any; read by a cancel under the lock.
    Script* m_script = nullptr;
};

} // namespace zv::kelvo_analytics::protocols
