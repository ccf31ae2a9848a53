#pragma once

// The open .xvol archive as the system holds it: every file operation is queued on the archive's
// own worker thread and answered at once with a future; state queries answer on the caller's
// thread.
//
// Threads: any thread may call any operation. Queued work runs one task at a time on the worker,
// holding the archive lock exclusively; the immediate queries take it shared, so they never read
// state that a task is changing, and they return copies. Destroying or closing the object cancels
// the queued tasks (their futures end cancelled) after the running one completes; nothing is
// saved then. A closed archive stays a valid object: path still answers, the other queries throw
// zv::LogicError and later operations end cancelled.

#include "storage/accessors/OpenMode.h"
#include "storage/vol_files/index/CalibQualitiesList.h"
#include "storage/xvol_files/index/AssayIndex.h"

#include <definitions/FrameIdentifier.h>
#include <definitions/ImageIdentifier.h>
#include <definitions/acquisition/PauseInformation.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>

#include <boost/filesystem/path.hpp>

#include <QFuture>
#include <QImage>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace zv::storage {

class AsyncXvolArchive
{
public:
    using Seconds = std::chrono::duration<double>;
    using Preview = std::pair<QImage, annotations::Annotations>;

    /// Creates a new archive at path; the exceptions of the creation propagate, no thread starts.
    AsyncXvolArchive(const boost::filesystem::path& path, const AssayIndex& index);
    /// Opens an existing archive in mode.
    AsyncXvolArchive(const boost::filesystem::path& path, open_mode mode);
    AsyncXvolArchive(const AsyncXvolArchive&) = delete;
    AsyncXvolArchive& operator=(const AsyncXvolArchive&) = delete;
    AsyncXvolArchive(AsyncXvolArchive&&) = delete;
    AsyncXvolArchive& operator=(AsyncXvolArchive&&) = delete;
    ~AsyncXvolArchive();
    /// Releases the file as the destructor does; any thread. A second call does nothing.
    void close();

    // Queued. Frames are copied as frames copy: the pixels stay shared until the task has run.
    QFuture<bool> storeMaxProjAndPreview(const FrameIdentifier& frame, const framedata::RIPlane& projection,
                                         const bool& replace);
    QFuture<bool> storeWhiteLightPreview(const FrameIdentifier& frame, const framedata::WhiteLight& image);
    QFuture<bool> storeFluoPreview(const FrameIdentifier& frame, const FluoChannel& channel,
                                   const framedata::FluoImage& image);
    QFuture<void> storeCalibQuality(const int& cycle, const Location& location, const CalibrationQuality& quality);
    QFuture<void> storeFocusQuality(const int& cycle, const Location& location, const FocusQuality& quality);
    QFuture<void> storeLastKnownCycle(const int& cycle);
    QFuture<void> storePauseInfo(const acquisition::PauseInformation& pause);
    QFuture<void> updateAcquisitionSize(const double& size);
    QFuture<void> updateFrameCount(const std::map<std::uint64_t, std::uint64_t>& counts);
    QFuture<void> updateUserNotes(const std::string& notes);
    QFuture<void> markAllVolsAsProcessed();
    QFuture<void> markNotAllVolsProcessed();
    QFuture<void> markAutoExtractAsFinished();
    /// highPriority overtakes every queued task that has not started.
    QFuture<bool> save(const bool& highPriority);
    QFuture<framedata::RIPlane> maxProj(const FrameIdentifier& frame) const;
    QFuture<Preview> riPreview(const FrameIdentifier& frame) const;
    QFuture<Preview> fluoPreview(const FrameIdentifier& frame, const FluoChannel& channel) const;

    // Immediate.
    AssayIndex index() const;
    boost::filesystem::path path() const;
    bool hasUnsavedData() const;
    bool reconstructionNeeded() const;
    bool xvolIsComplete() const;
    bool canWrite() const;
    std::uint64_t sizeOnDisk() const;
    CalibQualitiesList getCalibQualities() const;
    std::set<ImageIdentifier> allAvailableArrays() const;
    std::set<ImageIdentifier> allAvailableContents() const;
    Seconds findLastTimepoint();

private:
    class Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::storage
