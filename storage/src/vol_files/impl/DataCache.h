#pragma once

// The decoded data of one frame time of the open .vol archive, shared by every frame accessor of
// that time: its RI volume, hologram stack and fluorescence images by channel, each read from the
// archive on first request, cropped for archives of the versions that need it, and announced by
// signals. The vol-file manager makes one per time (keeping only weak references), hands it the
// frames it writes (store) and invalidates it when it closes the archive.
//
// Threads: riVol, holoStack, fluoImages and preload from any thread; each takes the manager's
// archive lock for reading for its whole duration (signals included), then the cache mutex for
// the load. store runs on the manager's thread, markInvalid under the manager's archive lock held
// for writing. Signals are emitted without the cache mutex held, in the calling thread.

#include "storage/vol_files/index/FrameDescription.h"

#include <framestore/FrameKinds.h>

#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <mutex>
#include <optional>

namespace zv::framedata {
class FrameDataCropper;
}

namespace zv::storage {

class VolArchive;

/// The signals of every cache of one vol-file manager, each with the address of the cache that
/// emits it (a cache emits here as well as its own signals): a frame accessor connects here once
/// and relays what comes from its current cache, so that a change of frame makes no connection.
class DataCacheRelay : public QObject
{
    Q_OBJECT

signals:
    void selectedFrameChanged(quintptr cache, zv::storage::FrameDescription frameDesc);
    void riVolChanged(quintptr cache, zv::framedata::RIVol volume);
    void fluoImagesChanged(quintptr cache, zv::FluoImagesMap images);
    void archiveClosed(quintptr cache);
};

class DataCache : public QObject
{
    Q_OBJECT

public:
    using Seconds = std::chrono::duration<double>;

    /// Archives written by versions below 1.7.1.0 or from 1.7.4.0 on get their RI volumes and
    /// fluorescence images cropped to the reconstruction's target dimensions.
    /// relay (may be null) also gets every signal of the cache.
    DataCache(Seconds time, VolArchive* archive, std::shared_mutex* archiveLock, DataCacheRelay* relay = nullptr);
    ~DataCache() override;

    Seconds time() const { return m_time; }

    /// The frame's RI volume; empty when it has none or its reconstruction failed. Invalid cache:
    /// zv::LogicError. A read that fails leaves the volume unread, so the next call reads again.
    framedata::RIVol riVol();
    /// The frame's hologram stack, empty when it has none. Invalid cache: zv::RuntimeError.
    framedata::HoloStack holoStack();
    /// The frame's fluorescence images by channel (a later file of a channel wins). Invalid cache:
    /// zv::RuntimeError.
    FluoImagesMap fluoImages();
    void preload(bool riVolume, bool fluoImages);

    /// A frame the manager wrote. RI volumes replace the cached one; a fluorescence image joins
    /// the images of its frame (which are read from the archive first when they were not yet);
    /// the three other kinds are dropped.
    void store(framedata::DevelStack frame);
    void store(framedata::HoloStack frame);
    void store(framedata::ImagRIVol frame);
    void store(framedata::RIVol frame);
    void store(framedata::FluoImage frame);

    /// Invalidates the cache for good and emits archiveClosed once.
    void invalidate();
    /// The silent half of invalidate, for the manager while it holds the archive lock for
    /// writing: true when the cache was valid (the caller then emits archiveClosed itself).
    bool markInvalid();
    bool isValid() const { return m_valid.load(); }
    /// Each emits its signal here and on the relay.
    void announceFrame(const FrameDescription& description);
    void announceClosed();
    void announceRiVol(const framedata::RIVol& volume);
    void announceFluoImages(const FluoImagesMap& images);
    /// The address the relay's signals carry for this cache.
    quintptr key() const { return reinterpret_cast<quintptr>(this); }

signals:
    void archiveClosed();
    void selectedFrameChanged(FrameDescription frameDesc);
    void riVolChanged(zv::framedata::RIVol);
    void fluoImagesChanged(FluoImagesMap);

private:
    /// The images of the frame as the archive holds them, keyed by channel, each over the field of
    /// the volumes (fieldOf).
    FluoImagesMap readFluoImages();
    /// A page stamped with its pixel in the volume's voxels, resampled onto the field of the volumes
    /// as riVol gives them; a page without the stamp (older archives) cropped as the volumes are.
    framedata::FluoImage fieldOf(const framedata::FluoImage& image) const;

    const Seconds m_time;
    VolArchive* const m_archive;
    std::unique_ptr<framedata::FrameDataCropper> m_cropper;
    /// The field of the volumes as riVol gives them: m_cropper's, or the whole volume's.
    std::unique_ptr<framedata::FrameDataCropper> m_fieldCropper;
    std::optional<framedata::RIVol> m_riVol;
    std::optional<framedata::HoloStack> m_holoStack;
    std::optional<FluoImagesMap> m_fluoImages;
    std::mutex m_mutex;
    std::atomic<bool> m_valid{true};
    std::shared_mutex* const m_archiveLock;
    const QPointer<DataCacheRelay> m_relay;
};

} // namespace zv::storage
