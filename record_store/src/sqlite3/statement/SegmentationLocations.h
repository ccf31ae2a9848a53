#pragma once

// The statement group of the location table: inserting a location row, finding the row of a
// location by its well address and number within the well, and the four listings of locations
// (all of them, those with masks of one result, and (cycle, location) pairs with MIPs or with
// masks of one result). The z of a centre offset is not stored: a rebuilt location has z = 0.
//
// Threads: a group belongs to the one transaction that created it; calls must not overlap.

#include "sqlite3/ProviderImpl.h"
#include "sqlite3/Sqlite3SegmentationQueryIterator.h"
#include "sqlite3/statement/Sqlite3Statement.h"

#include <record_store/CycleLocation.h>
#include <record_store/Definitions.h>
#include <record_store/Ids.h>

#include <definitions/stage/Location.h>

#include <cstdint>
#include <memory>
#include <utility>

struct sqlite3;

namespace zv::storage::statement {

/// The location columns (id, well x, well y, offset x, offset y, number within well) from first on.
LocationInfo readLocationInfo(const Sqlite3Statement& row, int first);

class Sqlite3LocationsProvider : public ProviderImpl<LocationInfo>
{
public:
    void bind(Sqlite3Statement& statement) override;
    bool read(Sqlite3Statement& statement) override;

    bool bindResult = false;
    std::int64_t resultId = -1;
};

/// Pairs of (cycle, location); the location carries no row id.
class Sqlite3CycleLocationsProvider : public ProviderImpl<CycleLocation>
{
public:
    void bind(Sqlite3Statement& statement) override;
    bool read(Sqlite3Statement& statement) override;

    bool bindResult = false;
    std::int64_t resultId = -1;
};

class SegmentationLocations
{
public:
    /// Prepares the statements and creates the providers; a failure to prepare propagates.
    explicit SegmentationLocations(sqlite3* db);
    SegmentationLocations(const SegmentationLocations&) = delete;
    SegmentationLocations& operator=(const SegmentationLocations&) = delete;
    ~SegmentationLocations();

    /// Offsets in metres. zv::RuntimeError "Failed to insert location with wellAddress: ..." (also
    /// for an address and number already stored).
    LocationId insertLocation(int wellX, int wellY, double offsetX, double offsetY, int numberWithinWell);
    /// zv::RuntimeError "Failed to load result with address: x, y, n", logged at debug level only:
    /// a miss is the normal first step of a get-or-insert.
    LocationInfo locationByAddress(int wellX, int wellY, int numberWithinWell);
    /// zv::RuntimeError "Failed to load result with id <id>".
    LocationInfo locationById(LocationId id);

    // The providers of this group (not owned); a query snapshots them when it is made.
    Sqlite3ValueProvider<Sqlite3LocationsProvider>* allLocations();
    Sqlite3ValueProvider<Sqlite3LocationsProvider>* locationsOfResult(ResultId resultId);
    Sqlite3ValueProvider<Sqlite3CycleLocationsProvider>* cyclesAndLocations();
    Sqlite3ValueProvider<Sqlite3CycleLocationsProvider>* cyclesAndLocationsOfResult(ResultId resultId);

private:
    Sqlite3Statement m_insert;
    Sqlite3Statement m_byId;
    Sqlite3Statement m_byAddress;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3LocationsProvider>> m_all;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3LocationsProvider>> m_ofResult;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3CycleLocationsProvider>> m_cycles;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3CycleLocationsProvider>> m_cyclesOfResult;
};

} // namespace zv::storage::statement
