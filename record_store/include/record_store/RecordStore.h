#pragma once

// The one public door of the record database: opens at most one segmentation file at a time,
// hands it out as its storage, closes it, and says whether a file would need a schema
// migration. It also carries the process-wide switch of slow-statement tracking.
//
// Threads: no lock of its own; calls on one object must not overlap. Transactions on the open
// storage are synchronised by the storage.

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace zv::storage {

class SegmentationStorage;

/// How segmentation files are kept.
enum class StorageType : std::int32_t
{
    /// .seg files in SQLite 3, the only kind that can be opened.
    Sqlite3 = 0,
};

class RecordStore
{
public:
    explicit RecordStore(StorageType storageType);
    /// An open storage is destroyed without being closed; its destructor reports that.
    virtual ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;
    /// Exchanges the two objects' states: the argument afterwards holds what this one held.
    RecordStore& operator=(RecordStore&& other) noexcept;

    /// Opens (or creates) the file, migrating it when needed. zv::RuntimeError "Cannot Open two
    /// segmentations at a time" while one is open, "Couldn t open the segmentation" for a storage
    /// type that cannot be opened; any failure of the storage is logged and rethrown unchanged
    /// (a WrongFileVersion stays one), and the store stays idle.
    SegmentationStorage& openSegmentation(const boost::filesystem::path& path);
    /// Logs the closing line on every call; false when nothing was open.
    bool closeCurrentSegmentation();
    /// zv::RuntimeError "No opened segmentation" when none is open.
    SegmentationStorage& getCurrentSegmentation() const;
    /// Empty when none is open.
    boost::filesystem::path getCurrentSegmentationPath() const;
    bool hasSegmentationOpen() const;
    /// Whether the file's schema differs from the newest; false for a file that cannot be read
    /// as a database. A missing file is created empty and needs migration. Refused as
    /// openSegmentation refuses.
    virtual bool isMigrationRequired(const boost::filesystem::path& path);

    /// Every statement step lasting at least the threshold is reported from now on.
    static void enableTrackingSql(std::chrono::milliseconds threshold);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zv::storage
