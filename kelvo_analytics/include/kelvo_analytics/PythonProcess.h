#pragma once

// One Python script run in a separate interpreter process. Everything the script writes on its
// standard output and standard error becomes, line by line, a progress signal or a log line; its
// end becomes an exit code from a small fixed set. The child dies with the application and can be
// ended together with every process it started.
//
// Threads: the object and its QProcess belong to the thread that called run. That thread must
// outlive the process: the kernel ties the child's death-with-parent to the starting thread, so
// every starter (the engine's thread, a protocol server's thread, the main thread) keeps running
// until its processes have ended. wait must be called from that thread; the output is parsed and
// progress emitted there. kill and isRunning may be called from any thread.

#include <boost/filesystem/path.hpp>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace zv::kelvo_analytics {

class PythonProcess : public QObject
{
    Q_OBJECT

public:
    /// The exit code of a script that was not found; no process was started.
    static constexpr int SCRIPT_MISSING = -1;
    /// The exit code of an interpreter that was not found; no process was started.
    static constexpr int PYTHON_MISSING = -2;
    /// The exit code of a crash, of a code outside 0..4 and of a process that never finished.
    static constexpr int FAILED = 4;

    /// Starts python with the script path followed by arguments, in the script's folder, with the
    /// system environment plus environment (overriding) minus unsetVariables. Never throws for a
    /// missing file: the object is then already finished with SCRIPT_MISSING or PYTHON_MISSING.
    static std::unique_ptr<PythonProcess> run(const boost::filesystem::path& script,
                                              const boost::filesystem::path& python, QStringList arguments,
                                              const std::map<QString, QString>& environment,
                                              const std::vector<QString>& unsetVariables);

    /// Ends a process still running, with everything it started.
    ~PythonProcess() override;
    PythonProcess(const PythonProcess&) = delete;
    PythonProcess& operator=(const PythonProcess&) = delete;

    bool isRunning() const;
    /// Ends the process and its descendants unless the runner is finished, then marks it finished;
    /// the exit code stays as recorded so far. A second call does nothing.
    void kill();
    /// Blocks until the runner is finished and returns the exit code: 0 to 4 as the script ended,
    /// FAILED for a crash or a larger code, or the codes of a missing file.
    int wait();
    /// The interpreter's process id; 0 when none was started.
    qint64 processId() const;

    /// The parser of the script's output: the bytes of one read of channel (0 standard output,
    /// 1 standard error). Lines end at carriage returns and line feeds; a line without its end is
    /// kept for the next read of the same channel, so that a line split across reads is parsed
    /// once.
    void parseOutput(int channel, const QByteArray& bytes);
    /// Parses what is left of each channel's unfinished line (at the end of the process).
    void flushOutput();

signals:
    /// Each progress line of the script; -1.0 asks the receiver to reset its progress.
    void progress(double ratio);

private:
    PythonProcess();

    void startProcess(const boost::filesystem::path& script, const boost::filesystem::path& python,
                      QStringList arguments, const std::map<QString, QString>& environment,
                      const std::vector<QString>& unsetVariables);
    void parseLine(const QString& line);
    void onFinished(int exitCode, int exitStatus);
    void onStarted();
    void onAboutToQuit();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::kelvo_analytics
