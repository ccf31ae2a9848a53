/*
 * Loads one frame time's RI volume, hologram stack and fluorescence images on demand and keeps
 * each in an optional, where a set optional means loaded even if its content is empty. A getter
 * takes the archive lock shared, checks that the cache is valid, then holds the cache mutex for
 * the look-up or load. riVol and fluoImages let go of that mutex before they announce what they
 * loaded. Written frames come in through store, and markInvalid drops the data and the croppers.
 * Signals go out on the cache first and then on the relay, if it still exists.
 */
#include "vol_files/impl/DataCache.h"

#include "storage/LogAndThrow.h"
#include "storage/vol_files/VolArchive.h"

#include "utils/FluoPageScale.h"

#include <foundation/VersionNumber.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/processing/FrameDataCropper.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::storage {

namespace {

const std::string invalidText = "Trying to access cache of an invalid storage";

/// Empties the optional again unless the load that set it completed.
template <typename T>
class LoadGuard
{
public:
    explicit LoadGuard(std::optional<T>& value) : m_value(value) {}
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;
    ~LoadGuard()
    {
        if (!m_done)
            m_value.reset();
    }
    void done() { m_done = true; }

private:
    std::optional<T>& m_value;
    bool m_done = false;
};

} // namespace

DataCache::DataCache(Seconds time, VolArchive* archive, std::shared_mutex* archiveLock, DataCacheRelay* relay)
    : QObject(nullptr), m_time(time), m_archive(archive), m_archiveLock(archiveLock), m_relay(relay)
{
    const AcquisitionIndex& index = m_archive->index();
    const VersionNumber version = VersionNumber::fromFullString(index.sarnikVersion().value());
    const ReconstructionSettings& settings = index.reconstructionSettings();
    const bool cropped = version < VersionNumber(1, 7, 1, 0) || version >= VersionNumber(1, 7, 4, 0);
    if (cropped)
        m_cropper = std::make_unique<framedata::FrameDataCropper>(settings.targetDims().asArray(),
                                                                  settings.apodization().value());
    // Made for every version, since a stamped page has to be laid onto the volumes' field even
    // where the volumes stay whole; those get an apodization of 0.
    m_fieldCropper = std::make_unique<framedata::FrameDataCropper>(settings.targetDims().asArray(),
                                                                   cropped ? settings.apodization().value() : 0.0);
}

DataCache::~DataCache() = default;

framedata::RIVol DataCache::riVol()
{
    // The archive lock comes before the cache mutex, the order in which markInvalid runs too. With
    // it held, the validity checked next cannot be withdrawn by a manager that needs the lock for
    // writing.
    std::shared_lock<std::shared_mutex> archiveLock(*m_archiveLock);
    if (!m_valid)
        logAndThrow<LogicError>(ZV_HERE, invalidText);
    std::optional<framedata::RIVol> loaded;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A hit returns without a signal: only a load or a store announces a volume.
        if (m_riVol)
            return *m_riVol;
        // The empty volume is already the answer for a frame without one or with a failed
        // reconstruction. Caching it spares the archive a second request.
        m_riVol = framedata::RIVol();
        // Declared after the lock, so it is destroyed first: if a read throws, the optional is
        // emptied while the mutex is still held.
        LoadGuard<framedata::RIVol> guard(m_riVol);
        if (m_archive->hasFrameData<framedata::RIVol>(m_time)) {
            framedata::RIVol volume = m_archive->defaultFrameData<framedata::RIVol>(m_time);
            if (!volume.annotations().reconstructionFailed().value())
                m_riVol = m_cropper ? m_cropper->crop(volume) : volume;
        }
        guard.done();
        loaded = *m_riVol;
    }
    announceRiVol(*loaded);
    return *loaded;
}

framedata::HoloStack DataCache::holoStack()
{
    std::shared_lock<std::shared_mutex> archiveLock(*m_archiveLock);
    if (!m_valid)
        logAndThrow<RuntimeError>(ZV_HERE, invalidText);
    // Nothing is announced for hologram stacks, so the mutex can stay held until the copy is
    // returned.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_holoStack) {
        m_holoStack = framedata::HoloStack();
        LoadGuard<framedata::HoloStack> guard(m_holoStack);
        if (m_archive->hasFrameData<framedata::HoloStack>(m_time))
            m_holoStack = m_archive->defaultFrameData<framedata::HoloStack>(m_time);
        guard.done();
    }
    return *m_holoStack;
}

FluoImagesMap DataCache::readFluoImages()
{
    const auto all = [](const FluoAnnotations&) { return true; };
    FluoImagesMap images;
    for (const framedata::FluoImage& image : m_archive->frameData<framedata::FluoImage>(m_time, all)) {
        const FluoChannel channel = image.annotations().params().fluoChannel();
        images.insert(channel, fieldOf(image));
    }
    return images;
}

framedata::FluoImage DataCache::fieldOf(const framedata::FluoImage& image) const
{
    // The page's own pixel is not the volume's (a binned or wider fluorescence window): only its
    // stamp says how the volumes' field lies on it.
    if (const auto voxel = voxelInPagePixels(image); voxel && m_fieldCropper)
        return m_fieldCropper->cropField(image, *voxel);
    return m_cropper ? m_cropper->crop(image) : image;
}

FluoImagesMap DataCache::fluoImages()
{
    std::shared_lock<std::shared_mutex> archiveLock(*m_archiveLock);
    if (!m_valid)
        logAndThrow<RuntimeError>(ZV_HERE, invalidText);
    FluoImagesMap loaded;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fluoImages)
            return *m_fluoImages;
        // No LoadGuard is needed: the optional is assigned only after the whole read has
        // succeeded, so an exception leaves it unset.
        m_fluoImages = readFluoImages();
        loaded = *m_fluoImages;
    }
    announceFluoImages(loaded);
    return loaded;
}

void DataCache::preload(bool riVolume, bool fluoImagesToo)
{
    if (riVolume)
        riVol();
    if (fluoImagesToo)
        fluoImages();
}

void DataCache::store(framedata::DevelStack) {}

void DataCache::store(framedata::HoloStack) {}

void DataCache::store(framedata::ImagRIVol) {}

void DataCache::store(framedata::RIVol frame)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_riVol = frame;
    }
    // Listeners get an empty volume in place of a failed reconstruction, just as after a load.
    announceRiVol(frame.annotations().reconstructionFailed().value() ? framedata::RIVol() : frame);
}

void DataCache::store(framedata::FluoImage frame)
{
    // Stays unset when the map was not read yet, which selects the full read below. Otherwise it
    // carries a copy that can be announced without the mutex.
    std::optional<FluoImagesMap> images;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fluoImages) {
            m_fluoImages->insert(frame.annotations().params().fluoChannel(), fieldOf(frame));
            images = *m_fluoImages;
        }
    }
    if (images) {
        announceFluoImages(*images);
        return;
    }
    // Not read yet: a map of this image alone would hide the frame's other channels. The image is
    // in the archive already, so the whole set is read (and announced) now.
    try {
        // Takes the cache mutex itself, so it must come after the block above has released it;
        // std::mutex cannot be locked twice by one thread. After a failure the map is still unread
        // and the next request tries again.
        fluoImages();
    } catch (const std::exception& e) {
        logger::getLogger("Storage")->warn(
            logger::located(ZV_HERE, std::string("Could not read the fluorescence images: ") + e.what()));
    }
}

bool DataCache::markInvalid()
{
    // The exchange lets only one caller see true, however many invalidate at once, so
    // archiveClosed is announced once.
    if (!m_valid.exchange(false))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cropper.reset();
    m_fieldCropper.reset();
    m_riVol.reset();
    m_holoStack.reset();
    m_fluoImages.reset();
    return true;
}

void DataCache::invalidate()
{
    // The mutex is released again by the time markInvalid returns, so listeners run without it.
    if (markInvalid())
        announceClosed();
}

void DataCache::announceRiVol(const framedata::RIVol& volume)
{
    emit riVolChanged(volume);
    if (DataCacheRelay* relay = m_relay.data())
        emit relay->riVolChanged(key(), volume);
}

void DataCache::announceFluoImages(const FluoImagesMap& images)
{
    emit fluoImagesChanged(images);
    if (DataCacheRelay* relay = m_relay.data())
        emit relay->fluoImagesChanged(key(), images);
}

void DataCache::announceFrame(const FrameDescription& description)
{
    emit selectedFrameChanged(description);
    if (DataCacheRelay* relay = m_relay.data())
        emit relay->selectedFrameChanged(key(), description);
}

void DataCache::announceClosed()
{
    emit archiveClosed();
    if (DataCacheRelay* relay = m_relay.data())
        emit relay->archiveClosed(key());
}

} // namespace zv::storage
