// Crash recovery of the last acquisition's archive and the requests to open a file.

#include <system/ZVSystem.h>

#include "ZVSystem_P.h"

#include <system/LogAndThrow.h>

#include <acquisition/LastAcquisition.h>
#include <foundation/PathUtils.h>
#include <framestore/serialization/tiffutils.h>
#include <storage/CrashRecovery.h>
#include <storage/vol_files/VolFileManager.h>

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace zv {

// An unfinished record leads to a question: Yes loads and saves the file through the coordinator,
// No repairs it in the background without opening it.
void ZVSystem::checkRecoverAfterCrash(RecoveryPolicy policy)
{
    const acquisition::LastAcquisition record;
    const boost::filesystem::path path = pathFromQString(record.path());
    const bool finished = record.properlyFinished();
    const acquisition::LastAcquisition::Type kind = record.type();
    if (!finished) {
        const Callbacks::StandardButton answer = m_d->callbacksRegistry->demultiplexer().requestChoice(
            Callbacks::Question,
            QCoreApplication::applicationName().toStdString() + " has found data to recover after a crash",
            "Would you like to try to recover it?", "", {Callbacks::Yes, Callbacks::No}, Callbacks::Yes);
        storage::OpenedFilesCoordinator& coordinator = *m_d->openedFilesCoordinator;
        if (answer == Callbacks::Yes) {
            // Set before the save begins, so an exception from save still counts the file as
            // loaded; saving then stays empty.
            bool loaded = false;
            std::optional<QFuture<void>> saving;
            try {
                if (coordinator.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
                    coordinator.close(false);
                if (coordinator.load(path)) {
                    loaded = true;
                    saving = coordinator.save();
                } else {
                    system::systemLog()->error("{}:{} Problem when trying to save file after loading it", ZV_HERE);
                }
            } catch (const std::exception& error) {
                system::systemLog()->error("{}:{} Recovery of acquisition files failed: {}", ZV_HERE, error.what());
            }
            // With ReportLoaded the file stays open and the signal is emitted for a failed load
            // too, with false. Under the other policy a failed load emits nothing.
            if (policy == RecoveryPolicy::ReportLoaded) {
                emit coordinator.fileLoaded(loaded);
            } else if (loaded) {
                // Closing before the save has written the recovered data would drop it: the file
                // is closed and handed to the application once the save has ended.
                auto closeAndRequest = [&coordinator, path] {
                    coordinator.close(false);
                    emit coordinator.fileLoadingRequest(path);
                };
                // No save to wait for, or one already finished, takes the direct path below.
                if (saving && !saving->isFinished()) {
                    // The watcher is a child of the Pimpl, which is also the connection's context,
                    // so the handler cannot run once the Pimpl is gone. The lambda holds the path
                    // by value because it runs after this method has returned.
                    auto* watcher = new QFutureWatcher<void>(m_d.get());
                    connect(watcher, &QFutureWatcher<void>::finished, m_d.get(), [watcher, closeAndRequest] {
                        // Deleted later, not at once, because this handler runs inside the
                        // watcher's own signal.
                        watcher->deleteLater();
                        closeAndRequest();
                    });
                    // Set after the connection is made, so a save that ends in between is still
                    // noticed.
                    watcher->setFuture(*saving);
                } else {
                    closeAndRequest();
                }
            }
        } else if (!path.empty()) {
            // The job may outlive this call, so it takes copies of path and kind. A kind other
            // than VOL or XVOL leaves the file untouched.
            QFuture<void> repair = QtConcurrent::run([path, kind] {
                // A failure stays in the job: the destructor's wait must not throw.
                try {
                    if (kind == acquisition::LastAcquisition::VOL)
                        storage::recoverVolFile(path);
                    else if (kind == acquisition::LastAcquisition::XVOL)
                        storage::recoverXVolFile(path);
                } catch (const std::exception& error) {
                    system::systemLog()->error("{}:{} Recovery of acquisition files failed: {}", ZV_HERE, error.what());
                }
            });
            m_d->recoveryTasks.setFuture(repair);
        }
    }
    // Reached for a finished record and after either answer, also when the recovery failed. The
    // path and the kind were read out above, before this reset.
    acquisition::LastAcquisition::resetFields();
}

// The extension is compared with its case: "a.vol" is opened, while "a.VOL" matches neither branch
// and ends in fileLoaded(false) without a warning. An exception other than CorruptFile leaves the
// method before the signal is emitted.
void ZVSystem::loadFileOnOpening(const boost::filesystem::path& path)
{
    bool loaded = false;
    try {
        const std::string extension = path.extension().string();
        if (extension == ".vol") {
            // Goes through the request, so an installed handle takes over a .vol file; a .xvol
            // file goes straight to the coordinator.
            m_d->openVolFileRequest(qstringFromPath(path), -1);
            loaded = true;
        } else if (extension == ".xvol") {
            m_d->openedFilesCoordinator->load(path);
            loaded = true;
        }
    } catch (const framedata::CorruptFile&) {
        m_d->callbacksRegistry->demultiplexer().warn(
            "Unable to open file", "The software was unable to open the desired file: " + path.string(),
            "Check that the file isn't open elsewhere and try again.", Callbacks::Ok);
        loaded = false;
    }
    emit m_d->openedFilesCoordinator->fileLoaded(loaded);
}

// Loads nothing itself: the work is left to whatever is connected to the signal.
void ZVSystem::requestLoadFile(const boost::filesystem::path& path)
{
    emit m_d->openedFilesCoordinator->fileLoadingRequest(path);
}

// Replaces the earlier handle; an empty function brings back loading through the coordinator.
void ZVSystem::changeOpenVolFileRequestHandle(std::function<void(const QString&, std::int64_t)> handle)
{
    m_d->openVolFileRequestHandle = std::move(handle);
}

void ZVSystem::Pimpl::openVolFileRequest(const QString& path, std::int64_t timestamp)
{
    system::systemLog()->info("{}:{} TCP connection - request to open vol file {} at timestamp {}", ZV_HERE,
                              path.toStdString(), timestamp);
    // The handle takes the whole request, and the coordinator is not touched here. The timestamp
    // is passed on only this way; the load below uses the path alone.
    if (openVolFileRequestHandle) {
        openVolFileRequestHandle(path, timestamp);
        return;
    }
    // Through the coordinator, so that it knows the file is open: "closeFile", a save and crash
    // recovery reach it then (a load behind its back leaves it closing nothing). Like the
    // manager's own load, a file already open is closed first.
    if (openedFilesCoordinator->mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
        openedFilesCoordinator->close(false);
    openedFilesCoordinator->load(pathFromQString(path));
}

} // namespace zv
