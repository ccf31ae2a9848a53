/*
 * Holds at most one open segmentation behind a private Impl and lends it out by reference. Opening
 * fills the storage slot and the path together and closing empties both; a null slot means that
 * nothing is open. An open must therefore be matched by closeCurrentSegmentation() before the next
 * open or a migration check, since both raise while the slot is filled.
 */
#include <record_store/RecordStore.h>

#include "SqlTrackingSettings.h"
#include "sqlite3/Sqlite3SegmentationStorage.h"

#include <record_store/SegmentationStorage.h>
#include <record_store/detail/RaiseError.h>

#include <logging/Logger.h>

#include <exception>
#include <utility>

namespace zv::storage {

namespace {

constexpr const char* CANNOT_OPEN = "Couldn t open the segmentation";
constexpr const char* TWO_OPEN = "Cannot Open two segmentations at a time";

} // namespace

struct RecordStore::Impl
{
    StorageType storageType;
    std::unique_ptr<SegmentationStorage> storage;
    boost::filesystem::path currentPath;
};

RecordStore::RecordStore(StorageType storageType) : m_impl(std::make_unique<Impl>(Impl{storageType, nullptr, {}})) {}

RecordStore::~RecordStore() = default;

RecordStore& RecordStore::operator=(RecordStore&& other) noexcept
{
    // The old Impl goes to other, so a segmentation open here stays open until other closes it or
    // is destroyed.
    std::swap(m_impl, other.m_impl);
    return *this;
}

SegmentationStorage& RecordStore::openSegmentation(const boost::filesystem::path& path)
{
    if (m_impl->storage)
        detail::raiseRuntimeError(ZV_HERE, TWO_OPEN);
    if (m_impl->storageType != StorageType::Sqlite3)
        detail::raiseRuntimeError(ZV_HERE, CANNOT_OPEN);
    try {
        m_impl->storage = std::make_unique<Sqlite3SegmentationStorage>(path);
        m_impl->storage->open();
        m_impl->currentPath = path;
    } catch (const std::exception&) {
        // The slot was filled before open() ran; left filled, it would make the next attempt fail
        // with TWO_OPEN.
        m_impl->storage.reset();
        m_impl->currentPath.clear();
        logger::getLogger(detail::STORAGE_LOGGER)->error("{}:{} {}", ZV_HERE, CANNOT_OPEN);
        throw;
    }
    return *m_impl->storage;
}

bool RecordStore::closeCurrentSegmentation()
{
    logger::getLogger(detail::STORAGE_LOGGER)->info("{}:{} Closing the current segmentation", ZV_HERE);
    if (!m_impl->storage)
        return false;
    m_impl->storage->close();
    // Reached only if close() returns: when it raises, slot and path stay as they were.
    m_impl->storage.reset();
    m_impl->currentPath.clear();
    return true;
}

SegmentationStorage& RecordStore::getCurrentSegmentation() const
{
    if (!m_impl->storage)
        detail::raiseRuntimeError(ZV_HERE, "No opened segmentation");
    return *m_impl->storage;
}

boost::filesystem::path RecordStore::getCurrentSegmentationPath() const
{
    return m_impl->currentPath;
}

bool RecordStore::hasSegmentationOpen() const
{
    return m_impl->storage != nullptr;
}

bool RecordStore::isMigrationRequired(const boost::filesystem::path& path)
{
    if (m_impl->storage)
        detail::raiseRuntimeError(ZV_HERE, TWO_OPEN);
    if (m_impl->storageType != StorageType::Sqlite3)
        detail::raiseRuntimeError(ZV_HERE, CANNOT_OPEN);
    return Sqlite3SegmentationStorage::isMigrationRequired(path);
}

void RecordStore::enableTrackingSql(std::chrono::milliseconds threshold)
{
    detail::enableTrackingSql(threshold);
}

} // namespace zv::storage
