#include "export_core/ExportProcess.h"

#include "ExportProcess_p.h"
#include "export_core/ExportFormats.h"
#include "export_core/ExportOptions.h"
#include "export_core/LogAndThrow.h"

#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>

#include <logging/Logger.h>
#include <zvtools/Events.h>
#include <zvtools/Exception.h>

#include <QCoreApplication>

#include <stdexcept>
#include <string>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace zv::export_core {

namespace {

std::unique_ptr<BaseOptions> resolvedCopy(const BaseOptions& options, const storage::VolFileManager& source)
{
    std::unique_ptr<BaseOptions> copy = options.clone();
    // A file that is not open is not read here: the engine refuses it.
    if (copy->lastFrame < 0 && source.isOpen()) {
        auto& manager = const_cast<storage::VolFileManager&>(source);
        copy->lastFrame = static_cast<int>(manager.archive()->framesContent().size()) - 1;
    }
    return copy;
}

} // namespace

Process::Process(const BaseOptions& options, const storage::VolFileManager& source,
                 const PostProcessingManager& postProcessing, QObject* parent)
    : QObject(parent), d(std::make_unique<Process_P>(this, *resolvedCopy(options, source), source, postProcessing))
{
    // Direct, on the exporting thread, before finished reaches anyone else.
    connect(
        this, &Process::finished, this, [this](bool success) { m_outcome.store(success ? 1 : 0); },
        Qt::DirectConnection);
}

Process::~Process() = default;

Process_P& Process::engine()
{
    return *d;
}

std::optional<bool> Process::outcome() const
{
    const int outcome = m_outcome.load();
    if (outcome < 0)
        return std::nullopt;
    return outcome == 1;
}

std::function<void()> Process::exportFunction()
{
#if defined(__SANITIZE_THREAD__)
    // The function is run on a pool of Qt's, whose hand-over the thread sanitizer cannot see: what
    // was built here before (the engine, its processing steps) is announced with the function, and
    // taken up where it runs, so that the threads the run hands work to see it too.
    __tsan_release(this);
    return [process = this] {
        __tsan_acquire(process);
        process->runExport();
    };
#else
    return [process = this] { process->runExport(); };
#endif
}

void Process::runExport()
{
    try {
        if (dynamic_cast<const VolOptions*>(&d->options()) != nullptr) {
            d->exportVolFrame();
        } else if (const auto* content = dynamic_cast<const ContentBasedOptions*>(&d->options())) {
            const ExportFunction routine = EXPORT_FUNCTIONS.at({content->exportedContent.first, content->format});
            if (routine == nullptr) {
                logAndThrow<LogicError>(ZV_HERE, "No export routine for content type "
                                                     + std::to_string(static_cast<int>(content->exportedContent.first))
                                                     + " and format "
                                                     + std::to_string(static_cast<int>(content->format)));
            }
            (d.get()->*routine)();
        } else {
            logAndThrow<LogicError>(ZV_HERE, "Options isn't a VolOptions nor a ContentBasedOptions");
        }
    } catch (const std::exception& failure) {
        // Reported as a failure of the frame pass would be, so that a run on the pool does not
        // end in silence. The refusals above are logged where they are raised; the table's
        // look-up is not.
        if (dynamic_cast<const std::out_of_range*>(&failure) != nullptr)
            logger::getLogger(LOGGER_NAME)->error("{}:{} {}", ZV_HERE, failure.what());
        if (const auto* qtException = dynamic_cast<const QException*>(&failure))
            QCoreApplication::postEvent(this, new ExceptionEvent(*qtException));
        else
            QCoreApplication::postEvent(this, new ExceptionEvent(failure));
        QCoreApplication::postEvent(this, new DoneEvent(false));
        emit finished(false);
        return;
    }
    d->runFrameLoop();
}

void Process::cancel()
{
    d->cancel();
}

void Process::customEvent(QEvent* event)
{
    if (event->type() == ExceptionEvent::type()) {
        emit error(static_cast<ExceptionEvent*>(event)->exception());
    } else if (event->type() == FinalizingEvent::type()) {
        emit finalizing();
    }
    // Anything else, the done event of a failure among them, is not passed on.
}

} // namespace zv::export_core
