/*
 * Runs the phases of one export, one after another, on a worker thread and reports through events.
 * extract prepares the run on the calling thread: the list's setup, the removal of old folders,
 * then the creation of the phases; after that the worker walks through them in runPhases. The
 * threads share the phases, which extract replaces only after the previous run has ended, and the
 * atomic cancelled flag. cancel pairs that flag with a signal to the running phase, and the
 * destructor cancels and then waits for the worker.
 */
#include "data_ops/PhaseCoordinator.h"

#include "PhaseCoordinator_P.h"

#include "data_ops/LogAndThrow.h"
#include "utils/ExtractionPaths.h"

#include <foundation/FileUtils.h>

#include <QMetaObject>
#include <QString>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <exception>
#include <utility>
#include <vector>

namespace zv::data_ops {

namespace {

constexpr unsigned long DESTRUCTION_WAIT_MS = 100;

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// ---- private part ----

PhaseCoordinator_P::PhaseCoordinator_P(std::unique_ptr<GenericPhaseList> phaseList,
                                       const boost::filesystem::path& inputPath, FolderOpener folderOpener)
    : list(std::move(phaseList)), outputFolder(PhaseCoordinator::outputFolderFor(inputPath)),
      opener(std::move(folderOpener))
{
}

PhaseCoordinator_P::~PhaseCoordinator_P() = default;

void PhaseCoordinator_P::extract()
{
    // A worker that announced the end of the previous run may still be leaving it: its phases go
    // and a new run starts only once it has (a start while it runs would be ignored, and the new
    // run's end never announced).
    thread.wait();
    // Must come before the folders and phases are asked for: SegmentationPhaseList builds its
    // paths from the result name that setup reads.
    bool prepared = list->setup();
    if (!prepared) {
        emit events.extractError(QStringLiteral("Failed to export the results. Please contact Quorbel"));
        // With the flag set, the worker runs no phase and does not queue the opener.
        cancelled = true;
    } else {
        prepared = prepareOutputFolder();
    }
    if (prepared) {
        try {
            // Replaces the previous run's phases on the calling thread, so phaseCount already
            // gives the new number when extract returns.
            phases = list->createPhases(outputFolder);
        } catch (const std::exception& error) {
            opsLog()->error("{}:{} Error during extraction: {}", ZV_HERE, error.what());
            emit events.extractError(qtext(error.what()));
            cancelled = true;
        }
    }
    // Started even when the preparation failed: runPhases then goes straight to extractDone, so a
    // receiver waiting for the end still gets it.
    thread.start(QThread::InheritPriority);
}

bool PhaseCoordinator_P::prepareOutputFolder()
{
    try {
        boost::system::error_code statusError;
        const auto status = boost::filesystem::status(outputFolder, statusError);
        // Without an existing output folder there is nothing to clear, and the folder is not
        // created here.
        if (statusError || !boost::filesystem::exists(status))
            return true;
        zv::createDir(outputFolder);
        // Every folder is checked before the first is removed: a list that names a place outside
        // the extraction fails the run with nothing removed.
        const std::vector<boost::filesystem::path> folders = list->foldersToClear(outputFolder);
        for (const boost::filesystem::path& folder : folders)
            requireInside(folder, outputFolder);
        // Only folders named by the list go; other content stays. This matters because run.xvol
        // and run.seg in one directory share the output folder run_extracted_data.
        for (const boost::filesystem::path& folder : folders)
            zv::removeDir(folder);
        return true;
    } catch (const std::exception& error) {
        // Every std::exception from above ends here, also the one for a folder outside the output
        // folder. Receivers get the same message each time; the actual cause is in the log.
        opsLog()->warn("{}:{} Extract aborted. Could not create output dir: {}", ZV_HERE, error.what());
        emit events.extractError(QStringLiteral("Failed to lock directory, some other application might be using it: ")
                                 + QString::fromStdString(outputFolder.string()));
        cancelled = true;
        return false;
    }
}

void PhaseCoordinator_P::cancel()
{
    // The flag first: a phase whose connection to userCancel is made after this emission still
    // sees the flag, which the worker reads again once it is connected.
    cancelled = true;
    emit userCancel();
}

void PhaseCoordinator_P::WorkerThread::run()
{
    m_owner.runPhases();
}

void PhaseCoordinator_P::runPhases()
{
    opsLog()->info("{}:{} Starting extraction", ZV_HERE);
    const int count = static_cast<int>(phases.size());
    int index = 1;
    for (const std::unique_ptr<GenericPhase>& phase : phases) {
        if (cancelled) {
            opsLog()->info("{}:{} extraction cancelled.", ZV_HERE);
            break;
        }
        // The phase belongs to the thread that called extract, so a cancel from that thread calls
        // GenericPhase::cancel directly, while procedure is still busy on the worker.
        const QMetaObject::Connection cancelling =
            connect(this, &PhaseCoordinator_P::userCancel, phase.get(), &GenericPhase::cancel);
        const QMetaObject::Connection forwarding =
            connect(phase.get(), &GenericPhase::progress, &events, &DataOpsEvents::phaseProgress);
        if (cancelled) {
            disconnect(cancelling);
            disconnect(forwarding);
            opsLog()->info("{}:{} extraction cancelled.", ZV_HERE);
            break;
        }
        opsLog()->info("{}:{} Starting Phase: {}", ZV_HERE, phase->name());
        // Counts from 1: four phases are announced as 1 of 4 up to 4 of 4. A phase skipped by
        // cancellation is not announced.
        emit events.phaseStarted(index, count);
        ++index;
        bool failed = false;
        // An exception that left the thread's run function would end the process, so a failing
        // phase is turned into extractError here.
        try {
            phase->procedure();
        } catch (const std::exception& error) {
            opsLog()->error("{}:{} Error during extraction: {}", ZV_HERE, error.what());
            emit events.extractError(qtext(error.what()));
            failed = true;
        }
        // Done on success and failure alike, which is why the catch block sets a flag instead of
        // leaving the loop. A finished phase must not receive a later userCancel, such as the one
        // from the destructor.
        disconnect(cancelling);
        disconnect(forwarding);
        if (failed)
            break;
    }
    opsLog()->info("{}:{} Ending extraction", ZV_HERE);
    // The call is queued with this object as its context, so Qt drops it if the coordinator is
    // destroyed before its event loop gets there. The lambda holds its own copy of the folder, and
    // an empty opener is skipped.
    if (!cancelled) {
        // On the coordinator's thread, before extractDone reaches receivers there.
        QMetaObject::invokeMethod(
            this,
            [this, folder = outputFolder] {
                if (opener)
                    opener(folder);
            },
            Qt::QueuedConnection);
    }
    emit events.extractDone();
}

// ---- coordinator ----

PhaseCoordinator::PhaseCoordinator(std::unique_ptr<GenericPhaseList> list, const boost::filesystem::path& inputPath,
                                   FolderOpener opener)
    : d(std::make_unique<PhaseCoordinator_P>(std::move(list), inputPath, std::move(opener)))
{
}

// The wait has to end while d is still complete, because the worker uses the phases, events and
// outputFolder stored in it.
PhaseCoordinator::~PhaseCoordinator()
{
    cancel();
    // A running QThread must never be destroyed: wait for the phase to notice the cancellation.
    if (!d->thread.wait(DESTRUCTION_WAIT_MS)) {
        const auto start = std::chrono::steady_clock::now();
        opsLog()->warn("{}:{} The extraction is still running {} ms after its cancellation; waiting for it to end",
                       ZV_HERE, DESTRUCTION_WAIT_MS);
        d->thread.wait();
        // The clock starts after the first timed wait, so that wait is added for the log: 250 ms
        // measured here is reported as 350 ms.
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        opsLog()->warn("{}:{} The extraction ended {} ms later", ZV_HERE, waited.count() + DESTRUCTION_WAIT_MS);
    }
}

void PhaseCoordinator::extract()
{
    d->extract();
}

void PhaseCoordinator::cancel()
{
    d->cancel();
}

// Zero until an extract has created phases; they are kept after the run ends.
std::uint64_t PhaseCoordinator::phaseCount()
{
    return d->phases.size();
}

DataOpsEvents& PhaseCoordinator::events()
{
    return d->events;
}

const boost::filesystem::path& PhaseCoordinator::outputFolder() const
{
    return d->outputFolder;
}

// Only the last extension is cut: /data/run.1.xvol gives /data/run.1_extracted_data, and a name
// without a dot is kept whole. The names "." and ".." are left alone, since their dots do not
// start an extension.
boost::filesystem::path PhaseCoordinator::outputFolderFor(const boost::filesystem::path& inputPath)
{
    const boost::filesystem::path name = inputPath.filename();
    std::string stem = name.string();
    if (stem != "." && stem != "..") {
        const auto dot = stem.rfind('.');
        if (dot != std::string::npos)
            stem.erase(dot);
    }
    return inputPath.parent_path() / (stem + "_extracted_data");
}

} // namespace zv::data_ops
