#include "kelvo_analytics/protocols/Script.h"

#include "kelvo_analytics/LogAndThrow.h"
#include "kelvo_analytics/PythonProcess.h"
#include "kelvo_analytics/protocols/ApplicationModulesAccessor.h"

#include <foundation/FileUtils.h>
#include <foundation/TemporaryFile.h>
#include <logging/Logger.h>
#include <propstore/PropertyToJson.h>
#include <storage/accessors/Accessor.h>
#include <storage/utils/ExtractionTarget.h>

#include <QStringList>

#include <mutex>
#include <stdexcept>

namespace zv::kelvo_analytics::protocols {

struct Script::Private
{
    Private(storage::Accessor& module, Step step) : module(module), step(step) {}

    storage::Accessor& module;
    Step step;
    // Guards process against a cancel from another thread: the check of the flags, the start and
    // the storing of a process happen under it, so a cancel either prevents the start or finds
    // the process to kill.
    mutable std::mutex processLock;
    std::unique_ptr<PythonProcess> process;
    std::atomic<bool> cancelled{false};
    std::atomic<const std::atomic<bool>*> runnerFlag{nullptr};
    QMetaObject::Connection progressConnection;

    bool isCancelled() const
    {
        const std::atomic<bool>* runner = runnerFlag.load();
        return cancelled.load() || (runner != nullptr && runner->load());
    }
};

std::string stepFolderName(Script::Step step)
{
    switch (step) {
    case Script::Step::DataPreparation:
        return "data_preparation";
    case Script::Step::Preprocessing:
        return "preprocessing";
    case Script::Step::ProcessingMasks:
        return "processing_masks";
    case Script::Step::ProcessingMetrics:
        return "processing_metrics";
    case Script::Step::Postprocessing:
        return "postprocessing";
    case Script::Step::Server:
        return "server";
    }
    throw std::logic_error("Step " + std::to_string(static_cast<std::int32_t>(step)) + " not mapped");
}

TemporaryFolder extractStepFiles(const storage::Accessor& module, Script::Step step)
{
    const std::string stepFolder = stepFolderName(step);
    auto log = analyticsLog();
    log->trace("{}:{} Extracting {}", ZV_HERE, stepFolder);
    TemporaryFolder folder;
    // Root and backbone files first, then the step's own: a step file replaces a root file of the
    // same name whatever the order of the module's listing.
    std::vector<std::pair<boost::filesystem::path, boost::filesystem::path>> shared;
    std::vector<std::pair<boost::filesystem::path, boost::filesystem::path>> own;
    for (const boost::filesystem::path& name : module.listFiles()) {
        if (!name.has_parent_path()) {
            shared.emplace_back(name, name);
            continue;
        }
        const std::string first = name.begin()->string();
        if (first == "backbone") {
            shared.emplace_back(name, name);
        } else if (first == stepFolder) {
            boost::filesystem::path relative;
            for (auto part = std::next(name.begin()); part != name.end(); ++part)
                relative /= *part;
            own.emplace_back(name, relative);
        }
    }
    shared.insert(shared.end(), own.begin(), own.end());
    // Within what a whole package may hold, all files together: a few compressed bytes can stand
    // for gigabytes, and every step unpacks its files again.
    constexpr std::uint64_t limit = ApplicationModulesAccessor::MAX_PACKAGE_SIZE;
    std::uint64_t unpacked = 0;
    for (const auto& [name, relative] : shared) {
        log->trace("{}:{} Processing {}", ZV_HERE, name.string());
        // Names come from the module: nothing may land outside the folder or follow a link.
        const auto target = storage::extractionTarget(folder.path, relative.generic_string(), false);
        if (!target)
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused protocol file: " + name.string());
        createDir(target->parent_path());
        QByteArray bytes;
        try {
            bytes = module.readFile(name, limit - unpacked);
        } catch (const std::exception& error) {
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused protocol files of the " + stepFolder
                                                       + " step: " + error.what() + " (they may unpack to "
                                                       + std::to_string(limit) + " bytes in all)");
        }
        unpacked += static_cast<std::uint64_t>(bytes.size());
        if (!storage::writeExtractedFile(*target, bytes.constData(), static_cast<std::size_t>(bytes.size())))
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Could not open file: " + target->string());
    }
    return folder;
}

Script::Script(storage::Accessor& module, Step step) : d(std::make_unique<Private>(module, step)) {}

Script::~Script()
{
    QObject::disconnect(d->progressConnection);
}

Script::Step Script::step() const
{
    return d->step;
}

void Script::setRunnerFlag(const std::atomic<bool>* flag)
{
    d->runnerFlag = flag;
}

void Script::run(const boost::filesystem::path& python, Input input, const boost::filesystem::path& output,
                 const std::vector<ProtocolRunParameter>& parameters, std::map<QString, QString> environment,
                 const std::vector<QString>& unsetVariables, const std::vector<std::string>& extraArguments,
                 const Progress& progress)
{
    d->cancelled = false;
    const std::string stepName = stepFolderName(d->step);
    const TemporaryFolder folder = extractStepFiles(d->module, d->step);
    const boost::filesystem::path script = folder.path / (stepName + ".py");
    const TemporaryFile inputFile(".json");

    QStringList arguments;
    if (input) {
        // A step started on an input that is not there would only fail later, and less clearly.
        if (!propertyToJson(input->get(), inputFile.path, false))
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Could not write the input of " + stepName + " to "
                                                       + inputFile.path.string());
        arguments << "--input" << QString::fromStdString(inputFile.path.string());
    }
    if (!output.empty())
        arguments << "--output" << QString::fromStdString(output.string());
    for (const ProtocolRunParameter& parameter : parameters) {
        arguments << "--user_param" << QString::fromStdString(parameter.paramName().value())
                  << QString::fromStdString(parameter.paramValue().value());
    }
    for (const std::string& extra : extraArguments)
        arguments << QString::fromStdString(extra);
    environment[QStringLiteral("KELVO_PROTOCOL_PATH")] = QString::fromStdString(folder.path.string());

    PythonProcess* process = nullptr;
    {
        std::lock_guard lock(d->processLock);
        if (!d->isCancelled()) {
            auto started = PythonProcess::run(script, python, arguments, environment, unsetVariables);
            QObject::disconnect(d->progressConnection);
            d->process = std::move(started);
            process = d->process.get();
            if (progress) {
                d->progressConnection =
                    QObject::connect(process, &PythonProcess::progress, process, progress, Qt::DirectConnection);
            }
            if (d->isCancelled())
                process->kill();
        }
    }
    // Not under the lock: a cancel must be able to reach the process while it runs.
    const int exitCode = process != nullptr ? process->wait() : 0;
    if (d->isCancelled())
        logAndThrow<ScriptCancelled>(ZV_HERE, "Script " + stepName + " was cancelled");
    if (exitCode != 0)
        logAndThrow<zv::RuntimeError>(ZV_HERE,
                                      stepName + " script failed with error code: " + std::to_string(exitCode));
}

void Script::cancel()
{
    d->cancelled = true;
    std::lock_guard lock(d->processLock);
    if (d->process)
        d->process->kill();
}

bool Script::isRunning() const
{
    std::lock_guard lock(d->processLock);
    return d->process && d->process->isRunning();
}

qint64 Script::processId() const
{
    std::lock_guard lock(d->processLock);
    return d->process && d->process->isRunning() ? d->process->processId() : 0;
}

void Script::setProgressCallback(const Progress& progress)
{
    std::lock_guard lock(d->processLock);
    QObject::disconnect(d->progressConnection);
    if (d->process && progress) {
        d->progressConnection = QObject::connect(d->process.get(), &PythonProcess::progress, d->process.get(), progress,
                                                 Qt::DirectConnection);
    }
}

} // namespace zv::kelvo_analytics::protocols
