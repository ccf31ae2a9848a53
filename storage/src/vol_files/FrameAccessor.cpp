#include "storage/vol_files/FrameAccessor.h"

#include "storage/LogAndThrow.h"

#include "storage/vol_files/VolArchive.h"
#include "storage/vol_files/VolFileManager.h"
#include "vol_files/VolFileManager_P.h"
#include "vol_files/impl/DataCache.h"

#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/serialization/tiffutils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <stdexcept>
#include <utility>

namespace zv::storage {

namespace {

/// The manager's archive; reads of an accessor whose archive was closed fail instead of
/// reaching a null archive.
VolArchive& openArchive(VolFileManager& manager)
{
    VolArchive* archive = manager.archive();
    if (!archive)
        logAndThrow<LogicError>(ZV_HERE, "No archive loaded");
    return *archive;
}

} // namespace

FrameAccessor::FrameAccessor(VolFileManager* manager, Seconds time, bool skipRiVol, bool skipFluo)
    : QObject(nullptr), m_manager(manager), m_cache(manager->privatePart().get_cache(time)), m_skipRiVol(skipRiVol),
      m_skipFluo(skipFluo), m_constructionTime(time)
{
    if (!m_cache)
        throw std::runtime_error("Trying to create FrameAccessor with invalid VolFileManager");
    setup_connections();
    preload();
}

FrameAccessor::~FrameAccessor() = default;

void FrameAccessor::setup_connections()
{
    // Made once, to the manager's relay of every cache: what comes from the current cache is
    // relayed (checked when it arrives), so that a change of frame makes and breaks no connection.
    DataCacheRelay* relay = m_manager->privatePart().relay.get();
    connect(relay, &DataCacheRelay::fluoImagesChanged, this, [this](quintptr cache, const FluoImagesMap& images) {
        if (relays(cache))
            emit fluoImagesChanged(images);
    });
    connect(relay, &DataCacheRelay::archiveClosed, this, [this](quintptr cache) {
        if (relays(cache))
            emit archiveClosed();
    });
    connect(relay, &DataCacheRelay::riVolChanged, this, [this](quintptr cache, const framedata::RIVol& volume) {
        if (relays(cache))
            emit riVolChanged(volume);
    });
    connect(relay, &DataCacheRelay::selectedFrameChanged, this,
            [this](quintptr cache, const FrameDescription& description) {
                if (relays(cache))
                    emit selectedFrameChanged(description);
            });
}

bool FrameAccessor::relays(quintptr cache) const
{
    return m_relaying && cache == m_cache->key();
}

FrameAccessor::Seconds FrameAccessor::time() const
{
    return m_cache->time();
}

std::uint64_t FrameAccessor::frameNo() const
{
    return openArchive(*m_manager).frameToIndex(time());
}

FrameDescription FrameAccessor::frameDesc() const
{
    return openArchive(*m_manager).framesContent(time());
}

AcquiredFileList FrameAccessor::files() const
{
    return openArchive(*m_manager).frameIndex(time()).files();
}

template <class Read>
auto FrameAccessor::reportingCorruption(Read&& read) const -> decltype(read())
{
    try {
        return read();
    } catch (const framedata::CorruptFile&) {
        emit m_manager->archiveCorrupted();
        return decltype(read())();
    }
}

framedata::HoloStack FrameAccessor::holoStack() const
{
    return reportingCorruption([this] { return m_cache->holoStack(); });
}

framedata::RIVol FrameAccessor::riVol() const
{
    return reportingCorruption([this] { return m_cache->riVol(); });
}

FluoImagesMap FrameAccessor::fluoImages() const
{
    return reportingCorruption([this] { return m_cache->fluoImages(); });
}

framedata::RIVol FrameAccessor::riVolFull() const
{
    VolArchive& archive = openArchive(*m_manager);
    return reportingCorruption([this, &archive] {
        if (archive.hasFrameData<framedata::RIVol>(m_constructionTime))
            return archive.defaultFrameData<framedata::RIVol>(m_constructionTime);
        return framedata::RIVol();
    });
}

FluoImagesMap FrameAccessor::fluoImagesFull() const
{
    VolArchive& archive = openArchive(*m_manager);
    return reportingCorruption([this, &archive] {
        const auto all = [](const FluoAnnotations&) { return true; };
        FluoImagesMap images;
        for (const framedata::FluoImage& image : archive.frameData<framedata::FluoImage>(m_constructionTime, all))
            images.insert(image.annotations().params().fluoChannel(), image);
        return images;
    });
}

void FrameAccessor::preload() const
{
    // Through the accessor's own reads, so that a damaged frame is reported as every read reports it.
    if (!m_skipRiVol)
        riVol();
    if (!m_skipFluo)
        fluoImages();
}

void FrameAccessor::skipDataLoading(bool skipRiVol, bool skipFluo)
{
    m_skipRiVol = skipRiVol;
    m_skipFluo = skipFluo;
}

void FrameAccessor::reemitDataSignals()
{
    emit selectedFrameChanged(frameDesc());
    if (!m_skipRiVol)
        emit riVolChanged(riVol());
    if (!m_skipFluo)
        emit fluoImagesChanged(fluoImages());
}

void FrameAccessor::setFrame(duration::seconds sec)
{
    if (sec == time())
        return;
    std::shared_ptr<DataCache> next = m_manager->privatePart().get_cache(sec);
    if (!next) {
        // No archive any more: the old cache stays (invalid by now) and reads report that.
        logger::getLogger("Storage")->warn(logger::located(ZV_HERE, "Trying to select a frame of a closed archive"));
        return;
    }
    // A time the archive has no frame at is refused by the reads: the selection stays as it was,
    // its signals relayed as before. What the preload announces is not relayed: the signals
    // below carry it.
    std::shared_ptr<DataCache> previous = std::exchange(m_cache, std::move(next));
    m_relaying = false;
    try {
        // Also when both reads are skipped: the archive's index says whether it holds the time
        // (the frame's record is neither read nor copied for that).
        openArchive(*m_manager).requireFrame(sec);
        preload();
    } catch (...) {
        m_cache = std::move(previous);
        m_relaying = true;
        throw;
    }
    m_relaying = true;
    reemitDataSignals();
}

} // namespace zv::storage
