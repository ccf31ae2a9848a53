#pragma once

// Random access to one selected frame time of the archive a vol-file manager holds open: its RI
// volume, hologram stack and fluorescence images (through the data cache of the time, which all
// accessors of that time share), its description, number and files, and signals that announce
// the selected frame's data. Made without parent; the manager must outlive it.
//
// Threads: belongs to the thread that made it and is called from there. The cache may be shared
// with accessors of other threads; its signals reach this accessor queued when emitted elsewhere.

#include "storage/vol_files/index/AcquiredFileList.h"
#include "storage/vol_files/index/FrameDescription.h"

#include <foundation/Duration.h>
#include <framestore/FrameKinds.h>

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

namespace zv::storage {

class DataCache;
class VolFileManager;

class FrameAccessor : public QObject
{
    Q_OBJECT

public:
    using Seconds = std::chrono::duration<double>;

    /// Takes the cache of time and preloads what the flags do not skip. Without an archive in the
    /// manager: std::runtime_error "Trying to create FrameAccessor with invalid VolFileManager".
    FrameAccessor(VolFileManager* manager, Seconds time, bool skipRiVol, bool skipFluo);
    ~FrameAccessor() override;

    Seconds time() const;
    std::uint64_t frameNo() const;
    FrameDescription frameDesc() const;
    AcquiredFileList files() const;
    /// The cache's data. On every read path (these, the full reads, the preloads of the
    /// construction and of setFrame) a corrupt stored file makes the manager emit
    /// archiveCorrupted and gives an empty frame or map.
    framedata::HoloStack holoStack() const;
    framedata::RIVol riVol() const;
    FluoImagesMap fluoImages() const;
    /// Read from the archive at the construction time, past the cache: uncropped, not kept.
    framedata::RIVol riVolFull() const;
    FluoImagesMap fluoImagesFull() const;
    /// Sets what is neither preloaded nor re-emitted; loads and emits nothing.
    void skipDataLoading(bool skipRiVol, bool skipFluo);
    /// Emits selectedFrameChanged, then riVolChanged and fluoImagesChanged unless skipped.
    void reemitDataSignals();

public slots:
    /// Selects another frame time (the same time changes nothing).
    void setFrame(duration::seconds sec);

signals:
    void selectedFrameChanged(FrameDescription frameDesc);
    void riVolChanged(zv::framedata::RIVol);
    void fluoImagesChanged(FluoImagesMap);
    void archiveClosed();

private:
    /// read(), or its empty value once archiveCorrupted was emitted for a corrupt stored file.
    template <class Read>
    auto reportingCorruption(Read&& read) const -> decltype(read());
    /// What the flags do not skip, read through the accessor's own reads.
    void preload() const;
    void setup_connections();
    /// Whether a signal of that cache (DataCache::key) is relayed now.
    bool relays(quintptr cache) const;

    VolFileManager* const m_manager;
    std::shared_ptr<DataCache> m_cache;
    bool m_skipRiVol;
    bool m_skipFluo;
    const Seconds m_constructionTime;
    /// Off while setFrame preloads the next frame.
    bool m_relaying = true;
};

} // namespace zv::storage
