#pragma once

// The one acquisition file a process has open: created when an acquisition starts, loaded for
// viewing, saved, finished and closed here. The rest of the system reaches the open file through
// the mode and the accessors below: the main vol-file manager (a single .vol), the asynchronous
// .xvol archive of a multi-location experiment and the vol-file manager of each location.
//
// Threads: a QObject of the thread that created it; create, save, the two marks, close and the
// accessors run on the caller's thread and take no lock. requestLoad runs load on the global pool,
// so the mode is atomic. Save futures complete from a waiting thread of their own, so a caller may
// wait for them with or without a running event loop; the switch to XVOL_READING after
// markAcquisitionAsFinished runs on the coordinator's thread.

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/stage/Location.h>

#include <boost/filesystem/path.hpp>

#include <QFuture>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>

namespace zv::storage {

class AsyncXvolArchive;
class VolFileManager;

class OpenedFilesCoordinator : public QObject
{
    Q_OBJECT

public:
    enum class Mode : std::int32_t
    {
        NO_FILE = 0,
        VOL = 1,
        XVOL_WRITING = 2,
        XVOL_READING = 3,
    };
    Q_ENUM(Mode)

    explicit OpenedFilesCoordinator(QObject* parent = nullptr);
    /// Waits for a requested load, stops the attached jobs, then releases every open file without
    /// its regular close.
    ~OpenedFilesCoordinator() override;

    /// A .vol for settings without a real location, else an .xvol; false (logged) when a file is
    /// open or the save path has the wrong extension.
    bool create(const MicroscopeDescription& microscope, const SetupMetadata& setup,
                const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings);
    /// Opens a stored ".vol", ".vo1x" or ".xvol" on the calling thread. A .vol that does not open
    /// throws zv::framedata::CorruptFile; the other failures are logged, announced by loadRefused
    /// with their reason (on the calling thread) and answered with false.
    bool load(const boost::filesystem::path& path);
    /// Runs load on the global pool after every earlier requested load has ended; the future
    /// holds its answer (false: the file was refused) or a .vol's failure.
    QFuture<bool> requestLoad(const boost::filesystem::path& path);
    /// Finishes when every part has been written. A failed part makes it hold zv::RuntimeError
    /// "Saving <path> failed: <reason>". Nothing open: finished and cancelled at once.
    QFuture<void> save();
    /// save; in XVOL_WRITING the location vol files are then closed and the mode is XVOL_READING.
    QFuture<void> markAcquisitionAsFinished();
    /// zv::LogicError outside the xvol modes.
    QFuture<void> markAutoExtractAsFinished();
    /// Only an emergency close drops unsaved work; a regular close of an .xvol being written saves
    /// it first and waits. Jobs attached to the open file are cancelled and waited for first.
    void close(bool emergencyClose);
    /// A job that works on the open file from a thread of its own (an offline reconstruction).
    /// Whatever releases that file (close, the main vol file's own close or reload, destruction)
    /// first cancels the job, unless it has finished, and waits for it to end.
    void attachJob(const QFuture<void>& job);

    Mode mode() const;
    boost::filesystem::path currentFile() const;
    VolFileManager& mainVolFile();
    const VolFileManager& mainVolFile() const;
    AsyncXvolArchive& mainXvolFile();
    const AsyncXvolArchive& mainXvolFile() const;
    /// zv::InvalidArgument when no vol file is registered for the location and index.
    VolFileManager& volFile(const Location& location, int gridscanIndex);
    const VolFileManager& volFile(const Location& location, int gridscanIndex) const;
    /// Of the open file. For an .xvol, one object that each call brings up to date with the
    /// archive, so a reference kept across calls stays valid (and shows the latest call's state).
    const AcquisitionSettings& acquisitionSettings() const;
    std::uint64_t computeSizeOnDisk() const;

signals:
    void writeError(const QString& message);
    void fileLoaded(bool success);
    void xvolLoaded();
    void fileLoadingRequest(const boost::filesystem::path& path);
    /// A load refused before any archive was read: reason is the logged text (a missing file, a
    /// folder that may not be searched, another kind of file, an .xvol that does not open).
    void loadRefused(const QString& reason, const boost::filesystem::path& path);

protected:
    std::set<boost::filesystem::path> openVolFiles() const;

private:
    void onMainVolFileClosed();
    QFuture<void> watchAll(const std::vector<QFuture<void>>& futures);

    struct Pimpl;
    std::unique_ptr<Pimpl> m_d;
};

} // namespace zv::storage

Q_DECLARE_METATYPE(zv::storage::OpenedFilesCoordinator::Mode)
