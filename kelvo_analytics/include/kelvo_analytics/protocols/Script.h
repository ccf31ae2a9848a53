#pragma once

// One step of an installed protocol, run as a Python process: the step's files are copied out of
// the protocol module into a fresh temporary folder, the step's script runs there with the input
// record, the output folder and the user parameters on its command line, and its progress goes
// to a callback. Results come back only through the files the script writes.

#include <kelvo_analytics/protocols/ProtocolRunParameter.h>

#include <foundation/TemporaryFolder.h>
#include <propstore/Property.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/path.hpp>

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::storage {
class Accessor;
}

namespace zv::kelvo_analytics::protocols {

/// The exception of a step that was cancelled; caught apart from the other failures.
struct ScriptCancelled : public zv::RuntimeError
{
    explicit ScriptCancelled(const std::string& message) : zv::RuntimeError(message) {}
    ScriptCancelled(const ScriptCancelled& other) = default;
    void raise() const override { throw *this; }
    ScriptCancelled* clone() const override { return new ScriptCancelled(*this); }
};

/// Owned by its protocol object, which also owns the module and outlives the script. run blocks
/// the calling thread (the thread the process belongs to) and must not be called again while it
/// runs; cancel and isRunning may come from any thread.
class Script
{
public:
    enum class Step : std::int32_t
    {
        DataPreparation = 0,
        Preprocessing = 1,
        ProcessingMasks = 2,
        ProcessingMetrics = 3,
        Postprocessing = 4,
        Server = 5,
    };

    using Input = std::optional<std::reference_wrapper<const property::Property>>;
    using Progress = std::function<void(double)>;

    /// Reads nothing; module is not owned.
    Script(storage::Accessor& module, Step step);
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    /// Runs the step to its end. Command line: the script's file name, "--input" and a ".json"
    /// file holding input (when given), "--output" and output (when not empty), "--user_param",
    /// name and value per parameter, then extra. KELVO_PROTOCOL_PATH names the step's folder.
    /// Throws ScriptCancelled "Script <step> was cancelled" after a cancel during the run,
    /// zv::RuntimeError "<step> script failed with error code: <code>" for a code other than 0,
    /// and zv::RuntimeError when the input record cannot be written or a module file may not be
    /// extracted (nothing is started then).
    void run(const boost::filesystem::path& python, Input input, const boost::filesystem::path& output,
             const std::vector<ProtocolRunParameter>& parameters, std::map<QString, QString> environment,
             const std::vector<QString>& unsetVariables, const std::vector<std::string>& extraArguments,
             const Progress& progress);

    /// Marks the script cancelled and ends its running process with everything it started. Any
    /// thread; harmless when nothing runs. A cancel before run does not stop the next run.
    void cancel();
    /// True while the latest process runs.
    bool isRunning() const;
    /// The interpreter's process id while the latest process runs; 0 otherwise.
    qint64 processId() const;
    /// Sends the progress of the current process to progress from now on; nothing without one.
    void setProgressCallback(const Progress& progress);

    Step step() const;

private:
    friend class ScriptRunner;
    /// The runner's flag, consulted with the script's own while a runner runs the script, so
    /// that a cancel arriving before the run has reset the script's flag is not lost.
    void setRunnerFlag(const std::atomic<bool>* flag);

    struct Private;
    std::unique_ptr<Private> d;
};

/// "data_preparation", "preprocessing", "processing_masks", "processing_metrics",
/// "postprocessing", "server"; another value throws std::logic_error "Step <n> not mapped".
std::string stepFolderName(Script::Step step);

/// A new temporary folder holding the module's root files, its "backbone" folder and the content
/// of the step's folder (at the folder's root; a step file replaces a root file of the same name,
/// whichever the module lists first).
/// Every destination is checked: an entry that would land outside the folder or pass through a
/// link fails with zv::RuntimeError "Refused protocol file: <entry>". The files together may hold
/// ApplicationModulesAccessor::MAX_PACKAGE_SIZE bytes: the file that would go beyond (judged on what
/// it declares, before it is read) fails with "Refused protocol files of the <step folder> step:
/// <the reader's reason> (they may unpack to <bytes> bytes in all)".
TemporaryFolder extractStepFiles(const storage::Accessor& module, Script::Step step);

} // namespace zv::kelvo_analytics::protocols
