/*
 * Stores locations and reads them back singly or as listings, all built from one shared column
 * list so that a single function can decode every row. Inserts and single lookups run their
 * statement at once and raise a runtime error on failure. The listings hand out a provider
 * instead, whose bind and read are called later for the statement and for each row. For the
 * listings of one result, the result id must be set on the provider before a query is made from
 * it.
 */
#include "sqlite3/statement/SegmentationLocations.h"

#include "record_store/detail/RaiseError.h"
#include "sqlite3/statement/Utils.h"

#include <exception>
#include <sstream>
#include <string>

namespace zv::storage::statement {

namespace {

// The order here is the order readLocationInfo reads, so the two change together. The spaces at
// both ends keep the joined SQL words apart. The constants below are built from this one at
// start-up and must stay after it, since strings in one source file are initialised in order.
const std::string COLUMNS =
    " location.id, well_address_x, well_address_y, offset_x, offset_y, index_in_well FROM location ";
// The inner joins leave out locations that have no measure point or whose measure points have no
// MIP.
const std::string JOIN_MIPS = "INNER JOIN measure_point ON measure_point.loc_id = location.id\n"
                              "INNER JOIN mip ON measure_point.id = mip.measure_point_id\n";
const std::string JOIN_MASKS_OF_RESULT = "INNER JOIN mask ON mip.id = mask.mip_id INNER JOIN segmentation_result ON "
                                         "mask.result_id = segmentation_result.id WHERE segmentation_result.id = ?1;";
// Puts the cycle in column 0, which shifts the location columns to 1 through 6.
const std::string CYCLE_COLUMNS = " measure_point.cycle," + COLUMNS;

const std::string INSERT = "INSERT INTO location (well_address_x, well_address_y, offset_x, offset_y, index_in_well) "
                           "VALUES (?1, ?2, ?3, ?4, ?5);";
const std::string BY_ID = "SELECT" + COLUMNS + "WHERE id = ?1;";
const std::string BY_ADDRESS =
    "SELECT" + COLUMNS + "WHERE well_address_x = ?1 AND well_address_y = ?2 AND index_in_well = ?3;";
const std::string ALL = "SELECT" + COLUMNS + "ORDER BY well_address_x, well_address_y, index_in_well;";
// A location with masks in three cycles would come out of the joins three times; DISTINCT lists it
// once.
const std::string OF_RESULT = "SELECT DISTINCT" + COLUMNS + JOIN_MIPS + JOIN_MASKS_OF_RESULT;
// Gives one row for each mip row. The variant below needs DISTINCT because several masks, such as
// those of two populations, can share one MIP.
const std::string CYCLES = "SELECT" + CYCLE_COLUMNS + JOIN_MIPS + ";";
const std::string CYCLES_OF_RESULT = "SELECT DISTINCT" + CYCLE_COLUMNS + JOIN_MIPS + JOIN_MASKS_OF_RESULT;

LocationInfo readUnique(Sqlite3Statement& statement)
{
    return statement.stepUnique([](Sqlite3Statement& row) { return readLocationInfo(row, 0); });
}

} // namespace

// With first = 1, as the cycle listing uses it, the id is read from column 1 and the index within
// the well from column 6.
LocationInfo readLocationInfo(const Sqlite3Statement& row, int first)
{
    return locationInfoFromColumns(row.columnInt64(first), static_cast<int>(row.columnInt64(first + 1)),
                                   static_cast<int>(row.columnInt64(first + 2)), row.columnDouble(first + 3),
                                   row.columnDouble(first + 4), static_cast<int>(row.columnInt64(first + 5)));
}

void Sqlite3LocationsProvider::bind(Sqlite3Statement& statement)
{
    // The unrestricted listings have no ?1, and SQLite reports an error for binding a parameter
    // that the statement does not have. The flag therefore has to agree with the SQL the provider
    // was created with.
    if (bindResult)
        statement.bind(1, resultId);
}

bool Sqlite3LocationsProvider::read(Sqlite3Statement& statement)
{
    entry = readLocationInfo(statement, 0);
    return true;
}

void Sqlite3CycleLocationsProvider::bind(Sqlite3Statement& statement)
{
    if (bindResult)
        statement.bind(1, resultId);
}

bool Sqlite3CycleLocationsProvider::read(Sqlite3Statement& statement)
{
    entry.first = statement.columnInt64(0);
    // Only the location part is kept; the row id that was read with it is dropped.
    entry.second = readLocationInfo(statement, 1).location;
    return true;
}

SegmentationLocations::SegmentationLocations(sqlite3* db)
    : m_insert(db, INSERT, StatementKind::Persistent), m_byId(db, BY_ID, StatementKind::Persistent),
      m_byAddress(db, BY_ADDRESS, StatementKind::Persistent),
      m_all(std::make_unique<Sqlite3ValueProvider<Sqlite3LocationsProvider>>(db, ALL)),
      m_ofResult(std::make_unique<Sqlite3ValueProvider<Sqlite3LocationsProvider>>(db, OF_RESULT)),
      m_cycles(std::make_unique<Sqlite3ValueProvider<Sqlite3CycleLocationsProvider>>(db, CYCLES)),
      m_cyclesOfResult(std::make_unique<Sqlite3ValueProvider<Sqlite3CycleLocationsProvider>>(db, CYCLES_OF_RESULT))
{
    // Only these two statements contain ?1. Without the flag the parameter would stay unbound,
    // which SQLite treats as NULL, and the listing would come back empty.
    m_ofResult->rowProvider().bindResult = true;
    m_cyclesOfResult->rowProvider().bindResult = true;
}

SegmentationLocations::~SegmentationLocations() = default;

LocationId SegmentationLocations::insertLocation(int wellX, int wellY, double offsetX, double offsetY,
                                                 int numberWithinWell)
{
    m_insert.reset();
    m_insert.bind(1, wellX);
    m_insert.bind(2, wellY);
    m_insert.bind(3, offsetX);
    m_insert.bind(4, offsetY);
    m_insert.bind(5, numberWithinWell);
    if (m_insert.execute())
        return LocationId(m_insert.lastInsertRowId());
    // A stream keeps small offsets readable: 0.0000001 is written as 1e-07, where std::to_string
    // would give 0.000000.
    std::ostringstream message;
    message << "Failed to insert location with wellAddress: [" << wellX << "," << wellY << "], offsets: " << offsetX
            << "," << offsetY << "] and index in well: " << numberWithinWell;
    detail::raiseRuntimeError(ZV_HERE, message.str());
}

LocationInfo SegmentationLocations::locationByAddress(int wellX, int wellY, int numberWithinWell)
{
    m_byAddress.reset();
    m_byAddress.bind(1, wellX);
    m_byAddress.bind(2, wellY);
    m_byAddress.bind(3, numberWithinWell);
    // Any exception from the lookup, whether no row, several rows or a failing step, ends in the
    // same message, so a caller cannot tell them apart. locationById does the same.
    try {
        return readUnique(m_byAddress);
    } catch (const std::exception&) {
        detail::raiseRuntimeError(ZV_HERE,
                                  "Failed to load result with address: " + std::to_string(wellX) + ", "
                                      + std::to_string(wellY) + ", " + std::to_string(numberWithinWell),
                                  spdlog::level::debug);
    }
}

LocationInfo SegmentationLocations::locationById(LocationId id)
{
    m_byId.reset();
    m_byId.bind(1, id);
    try {
        return readUnique(m_byId);
    } catch (const std::exception&) {
        detail::raiseRuntimeError(ZV_HERE, "Failed to load result with id " + std::to_string(id.value()));
    }
}

Sqlite3ValueProvider<Sqlite3LocationsProvider>* SegmentationLocations::allLocations()
{
    return m_all.get();
}

Sqlite3ValueProvider<Sqlite3LocationsProvider>* SegmentationLocations::locationsOfResult(ResultId resultId)
{
    // Replaces the id on the shared provider; it does not touch the statement, which gets the
    // value when bind runs.
    m_ofResult->rowProvider().resultId = resultId.value();
    return m_ofResult.get();
}

Sqlite3ValueProvider<Sqlite3CycleLocationsProvider>* SegmentationLocations::cyclesAndLocations()
{
    return m_cycles.get();
}

Sqlite3ValueProvider<Sqlite3CycleLocationsProvider>* SegmentationLocations::cyclesAndLocationsOfResult(
    ResultId resultId)
{
    m_cyclesOfResult->rowProvider().resultId = resultId.value();
    return m_cyclesOfResult.get();
}

} // namespace zv::storage::statement
