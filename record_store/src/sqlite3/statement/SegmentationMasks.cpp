/*
 * Writes masks with their compressed or encoded bytes and the objects found in them, and reads
 * them back by result, population, location and cycle. A mask row points to a MIP, not to a
 * location, so the queries go through mip and measure_point to get from one to the other.
 * Inserting a mask runs two statements in a fixed order, the mask row and then its blob. Single
 * reads run at once, while the two listings return a provider that is set up here and bound and
 * read later. How a miss is reported differs: load raises, findId returns -1 and findForPopulation
 * returns an empty optional.
 */
#include "sqlite3/statement/SegmentationMasks.h"

#include "record_store/detail/RaiseError.h"
#include "sqlite3/statement/Utils.h"

#include <logging/Logger.h>

#include <QByteArray>

#include <exception>

namespace zv::storage::statement {

namespace {

const std::string MEASURE_POINT_JOIN = "INNER JOIN measure_point ON measure_point.id = mip.measure_point_id\n";

// readMaskEntry reads these seven columns by position, so a change here needs one there. The inner
// join on blob_mask means that a mask row without its blob is not found.
const std::string MASK_COLUMNS =
    std::string("SELECT mask.id, mask.result_id, measure_point.loc_id, "
                "measure_point.cycle, blob_mask.data, mask.width, mask.height\nFROM mask\n")
    + "INNER JOIN blob_mask ON mask.id = blob_mask.mask_id\n" + "INNER JOIN mip ON mip.id = mask.mip_id\n"
    + MEASURE_POINT_JOIN;

// The caller knows the location and cycle but not the MIP, so the subselect looks up its id.
// Without a matching MIP the subselect gives NULL, and the table's own constraints decide whether
// the row is accepted.
const std::string MASK_INSERT = "INSERT INTO mask (result_id, mip_id, population_id, width, height, "
                                "segmentation_group_param_value) VALUES (?1, (SELECT mip.id FROM mip "
                                + MEASURE_POINT_JOIN
                                + "WHERE measure_point.loc_id = ?2 AND measure_point.cycle = ?3), ?4, ?5, ?6, ?7);";

// Attaches the blob to the mask with the highest row id. If the newest mask is 42, the blob goes
// to 42, so this must run directly after the mask insert, with no other mask added in between.
const std::string BLOB_INSERT =
    "INSERT INTO blob_mask (mask_id, data) VALUES ((SELECT id FROM mask ORDER BY ROWID DESC LIMIT 1), ?1);";

const std::string OBJECT_INSERT = "INSERT INTO mask_object (result_id, mask_id, population_id, object_index) VALUES "
                                  "( ?1, ?2, ?3, ?4 );";

const std::string MASKS_OF_RESULT = MASK_COLUMNS + " WHERE result_id = ?1;";

// Column positions as read by Sqlite3MipAndMaskProvider: 0 to 5 the location, 6 the cycle, 7 to 9
// the mask's bytes, width and height, 10 the population, 11 the MIP and 12 its metadata.
const std::string MIPS_AND_MASKS =
    std::string("SELECT ")
    + "location.id, location.well_address_x, location.well_address_y, location.offset_x, location.offset_y, "
      "location.index_in_well, cycle "
    + ", blob_mask.data, mask.width, mask.height, mask.population_id, blob_mip.data, blob_mip_metadata.data\n"
    + "FROM mask\n" + "INNER JOIN blob_mask ON mask.id = blob_mask.mask_id\n"
    + "INNER JOIN blob_mip ON mip.id = blob_mip.mip_id\n"
    + "INNER JOIN blob_mip_metadata ON mip.id = blob_mip_metadata.mip_id\n" + "INNER JOIN mip ON mip.id = mask.mip_id\n"
    + MEASURE_POINT_JOIN + "INNER JOIN location ON measure_point.loc_id = location.id\n"
    + "WHERE mask.result_id = ?1 AND mask.population_id = ?2;";

// An aggregate without GROUP BY always gives exactly one row, so no matching masks is a count of 0
// and not a failure of stepUnique.
const std::string COUNT = "SELECT COUNT(id) FROM mask WHERE result_id = ?1 AND population_id = ?2;";

const std::string LOAD =
    MASK_COLUMNS + " WHERE result_id = ?1\nAND population_id = ?2\nAND loc_id = ?3\nAND cycle = ?4;";

// The mask and its objects may belong to different results, hence ?1 and ?3. The join gives one
// row per object, so a mask with 200 objects of the population would come back 200 times; LIMIT 1
// keeps one, with its blob read once.
const std::string POPULATION_MASK = MASK_COLUMNS + "INNER JOIN mask_object ON mask_object.mask_id = mask.id\n"
                                    + "WHERE mask.result_id = ?1\nAND mask_object.population_id = ?2\n"
                                      "AND mask_object.result_id = ?3\nAND measure_point.loc_id = ?4\n"
                                      "AND measure_point.cycle = ?5\nLIMIT 1;";

const std::string MASK_ID = std::string("SELECT mask.id FROM mask ") + "INNER JOIN mip ON mip.id = mask.mip_id\n"
                            + MEASURE_POINT_JOIN
                            + "WHERE result_id = ?1 AND population_id = ?2 AND loc_id = ?3 AND cycle = ?4;";

// Population numbers are unique only within a result: the join names the result too, or it would
// pair the objects with the populations of every result that uses the same number.
const std::string OBJECT_INDEXES =
    "SELECT mask_object.object_index from mask_object INNER JOIN population ON population.id = "
    "mask_object.population_id AND population.result_id = mask_object.result_id INNER JOIN mask ON mask.id = "
    "mask_object.mask_id WHERE mask_object.result_id = ?1 AND mask.id = ?2 AND population.id = ?3;";

std::shared_ptr<MaskImage> readMask(const Sqlite3Statement& row, int dataColumn, int widthColumn, int heightColumn)
{
    // The pointer belongs to SQLite and is valid only until the statement steps or is reset, so
    // the bytes are decoded while the row is current.
    const auto [data, size] = row.columnBlob(dataColumn);
    return decodeMask(data, size, row.columnInt64(widthColumn), row.columnInt64(heightColumn));
}

MaskEntry readMaskEntry(const Sqlite3Statement& row)
{
    MaskEntry entry;
    entry.id = MaskId(row.columnInt64(0));
    entry.resultId = ResultId(row.columnInt64(1));
    entry.locationId = LocationId(row.columnInt64(2));
    // Cycles are stored from unsignedValue(), so the way back goes through 32 unsigned bits: a
    // stored 4294967295 becomes -1, and a stored 5 stays 5.
    entry.cycle = CycleId(static_cast<int>(static_cast<std::uint32_t>(row.columnInt64(3))));
    entry.mask = readMask(row, 4, 5, 6);
    return entry;
}

QByteArray blobBytes(const Sqlite3Statement& row, int column)
{
    const auto [data, size] = row.columnBlob(column);
    // This constructor makes a deep copy, so the array stays valid after the statement moves on.
    return QByteArray(static_cast<const char*>(data), size);
}

} // namespace

void Sqlite3MaskProvider::bind(Sqlite3Statement& statement)
{
    statement.bind(1, resultId);
}

bool Sqlite3MaskProvider::read(Sqlite3Statement& statement)
{
    // The new entry is built completely before it is assigned; if decoding throws, the previous
    // entry is still in place.
    entry = readMaskEntry(statement);
    return true;
}

void Sqlite3MipAndMaskProvider::bind(Sqlite3Statement& statement)
{
    statement.bind(1, resultId);
    statement.bind(2, populationId);
}

bool Sqlite3MipAndMaskProvider::read(Sqlite3Statement& statement)
{
    // Fills the entry field by field, unlike the provider above. If decoding a blob throws,
    // location and cycle are already those of the new row, so the entry must not be used then.
    entry.location = locationInfoFromColumns(statement.columnInt64(0), static_cast<int>(statement.columnInt64(1)),
                                             static_cast<int>(statement.columnInt64(2)), statement.columnDouble(3),
                                             statement.columnDouble(4), static_cast<int>(statement.columnInt64(5)));
    entry.cycle = CycleId(static_cast<int>(static_cast<std::uint32_t>(statement.columnInt64(6))));
    entry.mip = decodeMip(blobBytes(statement, 11), blobBytes(statement, 12));
    entry.mask = readMask(statement, 7, 8, 9);
    entry.populationId = PopulationId(statement.columnInt64(10));
    return true;
}

SegmentationMasks::SegmentationMasks(sqlite3* db)
    : m_list(db), m_objectInsert(db, OBJECT_INSERT, StatementKind::Persistent),
      m_masksOfResult(std::make_unique<Sqlite3ValueProvider<Sqlite3MaskProvider>>(db, MASKS_OF_RESULT)),
      m_mipsAndMasks(std::make_unique<Sqlite3ValueProvider<Sqlite3MipAndMaskProvider>>(db, MIPS_AND_MASKS)),
      m_count(db, COUNT, StatementKind::Persistent), m_load(db, LOAD, StatementKind::Persistent),
      m_populationMask(db, POPULATION_MASK, StatementKind::Persistent),
      m_maskId(db, MASK_ID, StatementKind::Persistent), m_objectIndexes(db, OBJECT_INDEXES, StatementKind::Persistent)
{
    // The order of the two adds fixes the indexes that insert uses: 0 is the mask row and 1 is the
    // blob.
    m_list.add(MASK_INSERT, StatementKind::Persistent);
    m_list.add(BLOB_INSERT, StatementKind::Persistent);
}

SegmentationMasks::~SegmentationMasks() = default;

// Both rows are written or an error is raised, but a failing blob insert comes after the mask row
// is stored. Nothing here removes that row again; undoing it is left to the surrounding
// transaction.
MaskId SegmentationMasks::insert(ResultId resultId, LocationId locationId, CycleId cycle, PopulationId populationId,
                                 const std::string& groupParamValue, const MaskImage& mask)
{
    const auto fail = [&] {
        detail::raiseRuntimeError(ZV_HERE, "Failed to insert new Mask for result " + std::to_string(resultId.value())
                                               + " and loc " + std::to_string(locationId.value()) + " and cycle "
                                               + std::to_string(cycle.unsignedValue()) + " and population "
                                               + std::to_string(populationId.value()));
    };
    m_list.resetAll();
    m_list.bind(0, 1, resultId);
    m_list.bind(0, 2, locationId);
    m_list.bind(0, 3, std::int64_t(cycle.unsignedValue()));
    m_list.bind(0, 4, populationId);
    // The shape is rows first. A mask with 1080 rows and 1920 columns binds 1920 as the width (?5)
    // and 1080 as the height (?6).
    m_list.bind(0, 5, std::int64_t(mask.shape()[1]));
    m_list.bind(0, 6, std::int64_t(mask.shape()[0]));
    m_list.bind(0, 7, groupParamValue);
    // Bound without a copy: the bytes live until the list has run.
    const QByteArray blob = encodeMask(mask);
    m_list.bindBlob(1, 1, blob.constData(), int(blob.size()));
    // Run in the list's order, one by one, to take the mask row's id before the blob row's.
    auto& statements = m_list.statements();
    if (!statements.at(0).execute())
        fail();
    const MaskId id(m_list.lastInsertRowId());
    if (!statements.at(1).execute())
        fail();
    return id;
}

// The result is never false: a failing insert raises instead.
bool SegmentationMasks::insertObject(ResultId resultId, MaskId maskId, PopulationId populationId,
                                     std::int64_t objectIndex)
{
    m_objectInsert.reset();
    m_objectInsert.bind(1, resultId);
    m_objectInsert.bind(2, maskId);
    m_objectInsert.bind(3, populationId);
    m_objectInsert.bind(4, objectIndex);
    if (!m_objectInsert.execute())
        detail::raiseRuntimeError(ZV_HERE,
                                  "Failed to insert mask_object record (result_id=" + std::to_string(resultId.value())
                                      + " , mask_id=" + std::to_string(maskId.value())
                                      + ", population_id=" + std::to_string(populationId.value())
                                      + ", object_index=" + std::to_string(objectIndex) + ")");
    return true;
}

Sqlite3ValueProvider<Sqlite3MaskProvider>* SegmentationMasks::masksOfResult(ResultId resultId)
{
    m_masksOfResult->rowProvider().resultId = resultId;
    return m_masksOfResult.get();
}

Sqlite3ValueProvider<Sqlite3MipAndMaskProvider>* SegmentationMasks::mipsAndMasks(ResultId resultId,
                                                                                 PopulationId populationId)
{
    // Both ids are set together on the one shared provider, so a later call for another population
    // changes what an earlier caller's pointer lists.
    auto& provider = m_mipsAndMasks->rowProvider();
    provider.resultId = resultId;
    provider.populationId = populationId;
    return m_mipsAndMasks.get();
}

std::int64_t SegmentationMasks::count(ResultId resultId, PopulationId populationId)
{
    // The binds are inside the try as well, so a failing bind gives the same message as a failing
    // step.
    try {
        m_count.reset();
        m_count.bind(1, resultId);
        m_count.bind(2, populationId);
        return m_count.stepUnique([](Sqlite3Statement& row) { return row.columnInt64(0); });
    } catch (const std::exception&) {
        m_count.reset();
        detail::raiseRuntimeError(ZV_HERE, "Failed to count masks with result Id" + std::to_string(resultId.value()));
    }
}

// Only the row id of the location is used; its address and offsets play no part in the search. A
// mask that is found but cannot be decoded raises the same error as a missing one, because the
// decoding runs inside the try.
MaskEntry SegmentationMasks::load(ResultId resultId, PopulationId populationId, const LocationInfo& location,
                                  CycleId cycle)
{
    try {
        m_load.reset();
        m_load.bind(1, resultId);
        m_load.bind(2, populationId);
        m_load.bind(3, location.locationId);
        m_load.bind(4, std::int64_t(cycle.unsignedValue()));
        return m_load.stepUnique([](Sqlite3Statement& row) { return readMaskEntry(row); });
    } catch (const std::exception&) {
        // The failure may leave the statement on a row, so it is reset before the error is raised.
        m_load.reset();
        detail::raiseRuntimeError(ZV_HERE,
                                  "Failed to load image with result Id " + std::to_string(resultId.value())
                                      + ", population Id " + std::to_string(populationId.value()) + ", location Id "
                                      + std::to_string(location.locationId.value()) + " and cycle "
                                      + std::to_string(cycle.unsignedValue()),
                                  spdlog::level::debug);
    }
}

// Reads no blob, which makes it the cheaper way to test for a mask. A miss is an ordinary answer
// here: it is logged and returned as -1, so callers have to check the id before using it.
MaskId SegmentationMasks::findId(ResultId resultId, PopulationId populationId, LocationId locationId, CycleId cycle)
{
    m_maskId.reset();
    m_maskId.bind(1, resultId);
    m_maskId.bind(2, populationId);
    m_maskId.bind(3, locationId);
    m_maskId.bind(4, std::int64_t(cycle.unsignedValue()));
    if (m_maskId.nextRow()) {
        // The id is copied out before the statement is stepped again, since column values are
        // valid only for the current row. It is returned only if that further step succeeds;
        // otherwise the call ends as a miss.
        const MaskId id(m_maskId.columnInt64(0));
        if (m_maskId.execute())
            return id;
    }
    m_maskId.reset();
    logger::getLogger(detail::STORAGE_LOGGER)
        ->info("{}:{} Failed to retrieve maskId with (result_id={} , population_id={}, loc_id={}, cycle_id={})",
               ZV_HERE, resultId.value(), populationId.value(), locationId.value(), cycle.unsignedValue());
    return MaskId(-1);
}

std::vector<std::int64_t> SegmentationMasks::objectIndexes(ResultId resultId, MaskId maskId, PopulationId populationId)
{
    m_objectIndexes.reset();
    m_objectIndexes.bind(1, resultId);
    m_objectIndexes.bind(2, maskId);
    m_objectIndexes.bind(3, populationId);
    std::vector<std::int64_t> indexes;
    // Runs until there are no more rows, so no read stays open. The query has no ORDER BY, so
    // callers should not rely on the order of the indexes, and no match gives an empty vector.
    while (m_objectIndexes.nextRow())
        indexes.push_back(m_objectIndexes.columnInt64(0));
    return indexes;
}

std::optional<MaskEntry> SegmentationMasks::findForPopulation(ResultId maskResultId, PopulationId populationId,
                                                              ResultId objectsResultId, LocationId locationId,
                                                              CycleId cycle)
{
    m_populationMask.reset();
    m_populationMask.bind(1, maskResultId);
    m_populationMask.bind(2, populationId);
    m_populationMask.bind(3, objectsResultId);
    m_populationMask.bind(4, locationId);
    m_populationMask.bind(5, std::int64_t(cycle.unsignedValue()));
    std::optional<MaskEntry> entry;
    try {
        if (m_populationMask.nextRow())
            entry = readMaskEntry(m_populationMask);
    } catch (...) {
        // Decoding can throw while the row is pending, so this path needs its own reset. The
        // rethrow keeps the original exception, so unlike in load a mask that fails to decode can
        // be told from one that is not there.
        m_populationMask.reset();
        throw;
    }
    // Releases the read the pending row holds.
    m_populationMask.reset();
    return entry;
}

} // namespace zv::storage::statement
