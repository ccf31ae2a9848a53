#pragma once

// The statement group of the fluorescence tables (fluo, its pixel and annotation blobs, and the
// four channel rows): adding an image of a measure point and channel, testing for images, reading
// them, listing them for some locations and cycles, and converting between channels and their
// row ids. Channel row ids (fluoChannelRecordRow: FITC 1, TRITC 2, Cy5 3, DAPI 4 in a new file)
// are not FluoChannel values: a file's rows are read through the name it stores for each, the
// channel's display name, so a file whose table differs is still read as it says.
//
// Threads: a group belongs to the one transaction that created it; calls must not overlap.

#include "sqlite3/ProviderImpl.h"
#include "sqlite3/Sqlite3SegmentationQueryIterator.h"
#include "sqlite3/statement/Sqlite3Statement.h"
#include "sqlite3/statement/Sqlite3StatementList.h"
#include "sqlite3/statement/Utils.h"

#include <record_store/FluoEntry.h>
#include <record_store/Ids.h>

#include <definitions/CycleId.h>
#include <definitions/fluo/FluoChannel.h>

#include <cstdint>
#include <memory>
#include <vector>

struct sqlite3;

namespace zv::storage::statement {

class Sqlite3FluoProvider : public ProviderImpl<FluoEntry>
{
public:
    bool read(Sqlite3Statement& statement) override;
};

class SegmentationFluo
{
public:
    /// Prepares the statements and creates the listing provider; a failure to prepare propagates.
    explicit SegmentationFluo(sqlite3* db);
    SegmentationFluo(const SegmentationFluo&) = delete;
    SegmentationFluo& operator=(const SegmentationFluo&) = delete;
    ~SegmentationFluo();

    /// The new fluo row id. zv::RuntimeError "Failed to insert new Fluo with measure_point: <id>,
    /// channel_id: <id>" (also for a second image of one measure point and channel).
    std::int64_t insertFluo(const FluoEntry& entry);
    bool fluoExists(std::int64_t measurePointId, ChannelId channelId);
    bool hasAnyFluo();
    /// The listing provider of this group (not owned), set to these location ids and cycles.
    Sqlite3ValueProvider<Sqlite3FluoProvider>* allFluos(const std::vector<std::int64_t>& locationIds,
                                                        const std::vector<std::int64_t>& cycles);
    /// std::runtime_error "Step unique failed" when there is no such image; corrupt blobs raise
    /// zv::RuntimeError "Corrupt blob: ...".
    FluoEntry fluoEntry(std::int64_t measurePointId, LocationId locationId, CycleId cycle, ChannelId channelId);
    /// Every image of the measure point, or zv::RuntimeError: a failing step ("Failed to read
    /// rows ...") or a corrupt blob ("Corrupt blob: ...").
    std::vector<FluoFrame> fluoImages(std::int64_t measurePointId);
    /// std::out_of_range for a value without a name; zv::RuntimeError "No fluo channel with name: <name>".
    ChannelId channelIdOf(FluoChannel channel);
    /// zv::RuntimeError "No fluo channel with id: <id>". A stored name that is no channel's display
    /// name gives FluoChannel::INVALID and one warning naming it.
    FluoChannel channelOf(ChannelId channelId);

private:
    Sqlite3StatementList m_insert;
    Sqlite3Statement m_exists;
    Sqlite3Statement m_count;
    Sqlite3Statement m_channelId;
    Sqlite3Statement m_channelName;
    Sqlite3Statement m_images;
    Sqlite3Statement m_entry;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3FluoProvider>> m_listing;
};

} // namespace zv::storage::statement
