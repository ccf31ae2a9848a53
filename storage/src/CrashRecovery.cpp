#include "storage/CrashRecovery.h"

#include "storage/OpenedFilesCoordinator.h"
#include "storage/vol_files/VolArchive.h"

#include <definitions/sarnik/zv_paths.h>
#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <QCoreApplication>

#include <memory>

namespace zv::storage {

bool canRecoverAfterCrash(const boost::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    if (extension != ".vol" && extension != ".xvol")
        return false;
    const boost::filesystem::file_status status = boost::filesystem::symlink_status(getWorkingDir(path));
    return boost::filesystem::exists(status);
}

void recoverVolFile(const boost::filesystem::path& path)
{
    auto archive = std::make_unique<VolArchive>(path);
    archive->open(READ_WRITE, nullptr);
    archive->save(nullptr);
    archive->close(false);
}

bool recoverXVolFile(const boost::filesystem::path& path)
{
    const bool present = boost::filesystem::exists(boost::filesystem::symlink_status(path));
    bool recovered = false;
    {
        OpenedFilesCoordinator coordinator;
        const bool loaded = coordinator.load(path);
        if (!loaded && present) {
            logger::getLogger("Storage")->error("{}:{} Could not recover {}: it does not open", ZV_HERE, path.string());
        }
        // Saving and closing what did not open only log their messages.
        coordinator.save().waitForFinished();
        coordinator.close(false);
        recovered = loaded;
    }
    // The save's watcher thread deletes itself through this thread's events: here if it has ended
    // already, else when this thread ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return recovered;
}

} // namespace zv::storage
