#pragma once

// The one .vol acquisition archive of an application: created at once (create) or on first use
// (initialize), loaded, saved and closed here; acquired frames and quality records are written on
// background tasks of Qt's global pool; frame accessors read frame times through one shared data
// cache per time. Everything that happens is reported by the signals below.
//
// Threads: a QObject of the thread that created it; its signals, customEvent and the completion
// of frame writes run there. The other members may be called from any thread. Lock order: the
// closing mutex, then the archive lock (a std::shared_mutex, which the sanitizers see), then a data cache's mutex,
// then the archive's own mutex; the cache map has a leaf lock of its own. No signal is emitted
// while the archive lock is held for writing. The destructor waits for the background tasks it
// started; the manager must outlive its frame accessors.

#include "storage/vol_files/index/AcquisitionIndex.h"

#include <definitions/acquisition/Quality.h>
#include <framestore/FrameKinds.h>

#include <QFuture>
#include <QObject>
#include <QString>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <mutex>

namespace zv::storage {

class FrameAccessor;
class VolArchive;
class VolFileManager_P;

class VolFileManager : public QObject
{
    Q_OBJECT

public:
    using Seconds = std::chrono::duration<double>;

    explicit VolFileManager(QObject* parent = nullptr);
    ~VolFileManager() override;

    /// Closes an open archive, creates the new one at once, then emits archiveLoaded and
    /// framesChanged.
    void create(const boost::filesystem::path& path, const MicroscopeDescription& microscope,
                const AcquisitionSettings& acquisitionSettings, const AlgorithmSettings& algorithmSettings,
                const HardwareAutofocusSettings& hwafSettings, const Location& location, int gridscanIndex);
    /// Records the creation; the archive is created by the first operation that needs it (and
    /// only once no archive is open). Emits archiveLoaded and framesChanged at once.
    void initialize(const boost::filesystem::path& path, const MicroscopeDescription& microscope,
                    const AcquisitionSettings& acquisitionSettings, const AlgorithmSettings& algorithmSettings,
                    const HardwareAutofocusSettings& hwafSettings, const Location& location, int gridscanIndex);
    /// Closes an open archive and opens the file for writing (read-only where its container
    /// says so). finished(true), archiveLoaded and framesChanged follow on the manager's thread.
    /// A file that does not open: archiveLoadingFailure at once, zv::framedata::CorruptFile
    /// thrown, finished(false) later; no archive is left.
    void load(const boost::filesystem::path& path);
    /// False when no archive object exists; else closes it (unless emergencyClose: then it is
    /// dropped unclosed), invalidates every data cache and emits archiveClosed. Attached jobs are
    /// cancelled and waited for first.
    bool closeArchive(bool discardChanges, bool emergencyClose);
    /// A job that works on the open archive from a thread of its own (an offline reconstruction
    /// writing the volumes of its frames). Whatever releases the archive (closeArchive, load,
    /// create, the destructor) first cancels the job, unless it has finished, and waits for it to
    /// end: the caller is blocked until the job notices its cancellation. A job must not release
    /// the archive of a manager it is attached to.
    void attachJob(const QFuture<void>& job);
    /// Holds the closing mutex: closeArchive, load and create wait while the result lives.
    std::unique_ptr<std::lock_guard<std::mutex>> closingLock();

    /// Saves on a pool task (progress and finished signals). A failure also emits error and
    /// finished(false), and is kept in the returned future. zv::LogicError "No archive loaded."
    /// without archive.
    QFuture<void> requestSave();

    /// Write the frame on a pool task; framesChanged follows on the manager's thread, or error
    /// with the failure, which the future also holds. Without archive: an error log and a
    /// canceled future. A write that completes after its archive was closed or replaced emits
    /// nothing, and one that starts after it writes nothing (its future holds the error).
    QFuture<void> addNewHoloStack(const framedata::HoloStack& frame);
    /// Stored as a 16-bit TIFF, or as an 8-bit JPEG TIFF when "storage/lossyCompression" was
    /// set when the manager was made.
    QFuture<void> addNewRIVol(const framedata::RIVol& frame);
    QFuture<void> addNewImagRIVol(const framedata::ImagRIVol& frame);
    QFuture<void> addNewFluoImage(const framedata::FluoImage& frame);
    QFuture<void> addNewDevelStack(const framedata::DevelStack& frame);
    /// Stores the record on a pool task; a failure is kept in the future only.
    QFuture<void> addCalibQuality(int cycleId, const Location& location, CalibrationQuality quality);
    QFuture<void> addFocusQuality(int cycleId, const Location& location, FocusQuality quality);

    /// Removes the first hologram-stack file of the frame at time.
    void removeHolograms(Seconds time);
    void updateIndex(const AcquisitionIndex& index);
    /// Valid while the archive stays open. zv::LogicError "No archive loaded" without archive.
    const AcquisitionIndex& index();
    VolArchive* archive();
    const VolArchive* archive() const;
    boost::filesystem::path filename() const;
    bool isOpen() const;
    bool isReadOnly() const;
    bool unsaved() const;
    /// Bytes the open archive occupies; 0 while it is only recorded for creation (a size query
    /// creates nothing) or when none is open.
    std::uint64_t sizeOnDisk() const;
    /// A new accessor of the time, null when the manager is not open.
    std::unique_ptr<FrameAccessor> frameAccessor(Seconds time) const;
    /// An accessor of the first frame; zv::OutOfRange without archive or frames.
    std::unique_ptr<FrameAccessor> firstFrameAccessor() const;

    /// The open archive object and its generation, which counts the archive objects made or
    /// dropped: a holder of the pointer knows by the generation whether it is still the open one,
    /// even when a new archive object took the old one's address. Null without archive object.
    std::pair<VolArchive*, std::uint64_t> currentArchive() const;

    VolFileManager_P& privatePart() const { return *d; }

signals:
    void archiveLoadingFailure(const QString& what, const boost::filesystem::path& filename) const;
    void archiveLoaded(const boost::filesystem::path& filename) const;
    void archiveClosed() const;
    void archiveCorrupted() const;
    void framesChanged() const;
    void progress(int);
    void finished(bool);
    void error(QString);

private:
    void customEvent(QEvent* event) override;

    template <class Frame>
    QFuture<void> launchWrite(Frame frame);

    std::unique_ptr<VolFileManager_P> d;
};

} // namespace zv::storage
