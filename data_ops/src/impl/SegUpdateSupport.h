#pragma once

// What the two .seg updaters share: the scope of their one write transaction, the progress of
// stitched grid scans, counted in tiles, and the way to the frames of a .vol archive.

#include "data_ops/DataOpsEvents.h"
#include "data_ops/LogAndThrow.h"

#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>

#include <definitions/CycleId.h>
#include <definitions/FrameIdentifier.h>
#include <definitions/ImageIdentifier.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/WellAddress.h>
#include <zvtools/Exception.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace zv::data_ops {

/// The frame of an .xvol image's identifier.
inline FrameIdentifier frameOf(const ImageIdentifier& id)
{
    return FrameIdentifier(id.cycle, id.location, id.index);
}

/// The open .vol archive of manager; logs and throws zv::LogicError when none is open.
inline storage::VolArchive& openArchive(storage::VolFileManager& manager)
{
    storage::VolArchive* archive = manager.archive();
    if (!archive)
        logAndThrow<LogicError>(ZV_HERE, "No .vol archive is open");
    return *archive;
}

/// One write transaction that ends in exactly one commit or one rollback: commit ends it, and
/// leaving the scope any other way (every exception, whatever its type) rolls it back. A
/// transaction destroyed while open would end the process.
class WriteTransactionScope
{
public:
    explicit WriteTransactionScope(storage::SegmentationStorage& storage) : m_transaction(storage.writeTransaction()) {}
    WriteTransactionScope(const WriteTransactionScope&) = delete;
    WriteTransactionScope& operator=(const WriteTransactionScope&) = delete;
    ~WriteTransactionScope()
    {
        if (m_ended)
            return;
        try {
            if (!m_transaction->rollback())
                opsLog()->error("{}:{} Rolling back the .seg update failed", ZV_HERE);
        } catch (const std::exception& e) {
            opsLog()->error("{}:{} Rolling back the .seg update failed: {}", ZV_HERE, e.what());
        }
    }

    const std::shared_ptr<storage::SegmentationWriteTransaction>& transaction() const { return m_transaction; }
    bool commit()
    {
        m_ended = true;
        return m_transaction->commit();
    }

private:
    std::shared_ptr<storage::SegmentationWriteTransaction> m_transaction;
    bool m_ended = false;
};

/// A stitched fluorescence image: ordered by cycle, well, number within well, then channel.
struct StitchedFluoKey
{
    FluoChannel channel;
    int numberWithinWell;
    WellAddress well;
    CycleId cycle;

    bool operator<(const StitchedFluoKey& other) const
    {
        if (cycle != other.cycle)
            return cycle < other.cycle;
        if (well < other.well || other.well < well)
            return well < other.well;
        return std::tie(numberWithinWell, channel) < std::tie(other.numberWithinWell, other.channel);
    }
};

/// A stitched projection: ordered by cycle, well, then number within well.
struct StitchedMipKey
{
    int numberWithinWell;
    WellAddress well;
    CycleId cycle;

    bool operator<(const StitchedMipKey& other) const
    {
        if (cycle != other.cycle)
            return cycle < other.cycle;
        if (well < other.well || other.well < well)
            return well < other.well;
        return numberWithinWell < other.numberWithinWell;
    }
};

/// done and total of one run; a stitched image advances done by the tiles it was made of.
template <class Key>
class TileProgress
{
public:
    explicit TileProgress(const DataOpsEvents& events) : m_events(events) {}

    void countTile(const Key& key) { ++m_tiles[key]; }
    void setTotal(std::uint64_t total) { m_total = total; }
    void advance(std::uint64_t images)
    {
        m_done += images;
        emit m_events.segUpdateProgress(static_cast<int>(m_done), static_cast<int>(m_total));
    }
    /// std::out_of_range "invalid map<K, T> key" for a key no tile was counted under.
    void stitched(const Key& key)
    {
        const auto found = m_tiles.find(key);
        if (found == m_tiles.end())
            throw std::out_of_range("invalid map<K, T> key");
        advance(found->second);
    }

private:
    const DataOpsEvents& m_events;
    std::map<Key, std::uint64_t> m_tiles;
    std::uint64_t m_done = 0;
    std::uint64_t m_total = 0;
};

} // namespace zv::data_ops
