/*
 * Recomputes the maximum projections of an open .xvol experiment from its .vol files, on a pool
 * thread. The work is done on a temporary copy beside the experiment, which replaces the original
 * by renaming only when every projection was stored and saved. The coordinator is closed and
 * reloaded along the way: first the experiment, then the copy, and finally the experiment again.
 * The outcome is reported through xvolUpdateWithMipsFinished, with a message on failure.
 */
#include "impl/XVolWithMipsUpdater.h"

#include "data_ops/DataOps.h"
#include "data_ops/LogAndThrow.h"

#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <definitions/FrameIdentifier.h>
#include <framestore/processing/VolumeReducer.h>

#include <boost/filesystem/operations.hpp>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace zv::data_ops {

namespace fs = boost::filesystem;

namespace {

const std::string UPDATE_FAILED = "The XVol couldn't be updated with MIPs. Please contact Quorbel.";
const std::string CANCELLED = "The procedure was cancelled by the user.";

/// True when the future finished with true; a failed future counts as false.
bool succeeded(QFuture<bool>& future)
{
    // result() rethrows an exception stored in the future, so it has to stay inside the try block.
    try {
        future.waitForFinished();
        return future.result();
    } catch (const std::exception& e) {
        opsLog()->error("{}:{} Writing to the xvol failed: {}", ZV_HERE, e.what());
        return false;
    }
}

} // namespace

class XVolWithMipsUpdater_P
{
public:
    explicit XVolWithMipsUpdater_P(storage::OpenedFilesCoordinator& coordinator)
        : coordinator(coordinator), reducer(framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj))
    {
    }

    void updateXVolWithMips();
    bool addMipsToXvol(const fs::path& path, std::string& message);
    bool loadVolForMipRecomputation(const fs::path& path);
    bool runFileOperation(const std::function<void()>& operation, std::string& message);
    /// Saves the open experiment when it has unsaved data; false when the save fails.
    bool saveIfNeeded();

    storage::OpenedFilesCoordinator& coordinator;
    storage::OpenedFilesCoordinator volCoordinator;
    std::unique_ptr<framedata::IVolumeReducer> reducer;
    DataOpsEvents events;
    // Atomic because cancel() is called from another thread than the one running the update.
    std::atomic<bool> cancelled{false};
};

bool XVolWithMipsUpdater_P::saveIfNeeded()
{
    storage::AsyncXvolArchive& archive = coordinator.mainXvolFile();
    if (!archive.hasUnsavedData())
        return true;
    QFuture<bool> save = archive.save(false);
    return succeeded(save);
}

// Turns a filesystem error into false and a message for the user; other exceptions pass through to
// the caller.
bool XVolWithMipsUpdater_P::runFileOperation(const std::function<void()>& operation, std::string& message)
{
    try {
        operation();
        return true;
    } catch (const fs::filesystem_error& e) {
        message = UPDATE_FAILED + "\n\nerrorCode: " + e.what();
        opsLog()->warn("{}:{} Operation failed with error {}", ZV_HERE, e.what());
        return false;
    }
}

// Replaces the .vol held by volCoordinator, so at most one is open at a time. References into the
// previous one must not be used after this call.
bool XVolWithMipsUpdater_P::loadVolForMipRecomputation(const fs::path& path)
{
    if (volCoordinator.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
        volCoordinator.close(false);
    if (fs::exists(path) && volCoordinator.load(path))
        return true;
    opsLog()->error("{}:{} Failed to load {} for MIP recomputation", ZV_HERE, path.string());
    return false;
}

// Loads the copy at path, recomputes its projections and saves it. On false, message holds the
// reason for the first failure or the cancel.
bool XVolWithMipsUpdater_P::addMipsToXvol(const fs::path& path, std::string& message)
{
    using Mode = storage::OpenedFilesCoordinator::Mode;
    opsLog()->info("{}:{} Adding MIPs to xvol {}", ZV_HERE, path.string());
    if (!coordinator.load(path)) {
        opsLog()->error("{}:{} Could not load {}. Procedure aborted.", ZV_HERE, path.string());
        message = UPDATE_FAILED;
        return false;
    }
    storage::AsyncXvolArchive& archive = coordinator.mainXvolFile();
    // Taken by value before any projection is stored, so the loop walks a fixed list of files.
    const storage::AssayIndex index = archive.index();
    const fs::path folder = archive.path().parent_path();
    bool ok = true;
    for (const storage::VolMetaData& entry : index.volMetaData()) {
        // Polled once per .vol file: a cancel lets the current file finish and stops before the
        // next one.
        if (cancelled.load()) {
            message = CANCELLED;
            ok = false;
            break;
        }
        opsLog()->debug("{}:{} Recomputing the MIPs of {}", ZV_HERE, entry.filename().value().string());
        if (!loadVolForMipRecomputation(folder / entry.filename().value())) {
            opsLog()->error("{}:{} Could not load {}. Procedure aborted.", ZV_HERE, entry.filename().value().string());
            message = UPDATE_FAILED;
            ok = false;
            break;
        }
        storage::VolFileManager& manager = volCoordinator.mainVolFile();
        std::vector<QFuture<bool>> writes;
        for (const storage::FrameDescription& description : manager.archive()->framesContent()) {
            const storage::FrameAccessor accessor(&manager, description.time().value(), false, true);
            // Uses the experiment's own MIP settings, and the volume is reduced as it is, without
            // a shift to the best focus.
            const framedata::RIPlane projection = reducer->process(accessor.riVol(), index.mipSettings());
            const annotations::Annotations& annotations = projection.annotations();
            // The identifier is taken from the projection's annotations, which places it in the
            // .xvol under its cycle, location and grid index.
            const FrameIdentifier frame(CycleId(annotations.cycleNumber().value()), annotations.location(),
                                        annotations.gridscanIndex().value());
            writes.push_back(archive.storeMaxProjAndPreview(frame, projection, true));
        }
        // Every write is awaited before the next location; one that failed fails the update,
        // else the experiment would be replaced by a copy missing projections.
        for (QFuture<bool>& write : writes) {
            // succeeded() stands first in the condition so that it waits for each future even
            // after ok has become false; the message is set for the first failure only.
            if (!succeeded(write) && ok) {
                opsLog()->error("{}:{} Storing a MIP of {} failed. Procedure aborted.", ZV_HERE,
                                entry.filename().value().string());
                message = UPDATE_FAILED;
                ok = false;
            }
        }
        if (!ok)
            break;
    }
    // Here too the call comes first, so the save is attempted after a failure or cancel as well,
    // but it does not overwrite the earlier message.
    if (!saveIfNeeded() && ok) {
        opsLog()->error("{}:{} Saving {} failed. Procedure aborted.", ZV_HERE, path.string());
        message = UPDATE_FAILED;
        ok = false;
    }
    // Both coordinators are closed on success and failure alike, since the caller goes on to
    // rename or delete the copy.
    if (volCoordinator.mode() != Mode::NO_FILE)
        volCoordinator.close(false);
    if (coordinator.mode() != Mode::NO_FILE)
        coordinator.close(false);
    return ok;
}

// Runs the whole update synchronously. Each return is preceded by one xvolUpdateWithMipsFinished
// signal, emitted from the thread that runs this method.
void XVolWithMipsUpdater_P::updateXVolWithMips()
{
    cancelled.store(false);
    std::string message;
    storage::AsyncXvolArchive& open = coordinator.mainXvolFile();
    // Returns before anything is closed, so the experiment stays open as it was.
    if (open.allAvailableContents().empty()) {
        message = "No Images available. Cannot further proceed";
        opsLog()->error("{}:{} {}", ZV_HERE, message);
        emit events.xvolUpdateWithMipsFinished(false, QString::fromStdString(message));
        return;
    }
    // The paths are copied out now because the archive is closed before they are used. For
    // run.xvol they are run_tmp.xvol and run_backup.xvol in the same folder, which lets the later
    // renames stay within one directory.
    const fs::path experiment = open.path();
    const fs::path folder = experiment.parent_path();
    const std::string stem = experiment.stem().string();
    const fs::path temporary = folder / (stem + "_tmp.xvol");
    const fs::path backup = folder / (stem + "_backup.xvol");
    opsLog()->info("{}:{} Updating {} with MIPs", ZV_HERE, temporary.string());

    // The copy is made from the file on disk, so data still unsaved in memory would be missing
    // from it.
    if (!saveIfNeeded()) {
        message = UPDATE_FAILED;
        opsLog()->error("{}:{} Saving {} failed. Procedure aborted.", ZV_HERE, experiment.string());
        emit events.xvolUpdateWithMipsFinished(false, QString::fromStdString(message));
        return;
    }
    coordinator.close(false);

    // With copy_options::none an existing temporary file is an error and is not overwritten. A
    // failed copy skips addMipsToXvol.
    bool ok = runFileOperation([&] { fs::copy_file(experiment, temporary, fs::copy_options::none); }, message)
              && addMipsToXvol(temporary, message);
    if (ok) {
        opsLog()->info("{}:{} Operation successfull, removing old xvol", ZV_HERE);
        const auto move = [](const fs::path& from, const fs::path& to) {
            opsLog()->debug("{}:{} Moving {} to {}", ZV_HERE, from.string(), to.string());
            fs::rename(from, to);
        };
        // The order keeps a complete experiment on disk at every step: the original becomes the
        // backup, the copy takes its name, and only then is the backup removed. The first failing
        // step skips the rest.
        ok = runFileOperation([&] { move(experiment, backup); }, message)
             && runFileOperation([&] { move(temporary, experiment); }, message)
             && runFileOperation(
                 [&] {
                     opsLog()->debug("{}:{} Removing {}", ZV_HERE, backup.string());
                     fs::remove(backup);
                 },
                 message);
        if (ok) {
            // The update itself has succeeded at this point, so a failed reload gets a message of
            // its own that says so.
            if (!coordinator.load(experiment)) {
                message = "The XVol was updated with MIPs but could not be opened again: " + experiment.string();
                opsLog()->error("{}:{} {}", ZV_HERE, message);
                emit events.xvolUpdateWithMipsFinished(false, QString::fromStdString(message));
                return;
            }
            emit events.xvolUpdateWithMipsFinished(true, QString::fromStdString(message));
            return;
        }
    }
    // If the original was already moved away but the copy could not take its place, the experiment
    // exists only under the backup name, and that file is opened.
    const fs::path reopen = fs::exists(experiment) ? experiment : backup;
    if (fs::exists(reopen) && !coordinator.load(reopen))
        opsLog()->error("{}:{} Could not open {} again", ZV_HERE, reopen.string());
    // The copy remains after a failure or cancel before the second rename, and is discarded here.
    if (fs::exists(temporary))
        fs::remove(temporary);
    emit events.xvolUpdateWithMipsFinished(false, QString::fromStdString(message));
}

XVolWithMipsUpdater::XVolWithMipsUpdater(storage::OpenedFilesCoordinator& coordinator)
    : d(std::make_unique<XVolWithMipsUpdater_P>(coordinator))
{
}

XVolWithMipsUpdater::~XVolWithMipsUpdater() = default;

// Returns at once. The task captures this, so the updater must stay alive until the future has
// finished.
QFuture<void> XVolWithMipsUpdater::updateXVolWithMips()
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [this] { d->updateXVolWithMips(); });
}

// Only requests the stop; the outcome arrives through the finished signal. The next run clears the
// flag at its start.
void XVolWithMipsUpdater::cancel()
{
    d->cancelled.exchange(true);
}

const DataOpsEvents& XVolWithMipsUpdater::events() const
{
    return d->events;
}

std::unique_ptr<IXVolWithMipsUpdater> createXVolWithMipsUpdater(storage::OpenedFilesCoordinator& coordinator)
{
    return std::make_unique<XVolWithMipsUpdater>(coordinator);
}

} // namespace zv::data_ops
