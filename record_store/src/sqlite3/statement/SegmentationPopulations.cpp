/*
 * Stores and reads the rows of the population table, where single reads need both the population
 * number and the result. Inserting cleans the name, picks a number if none was given and returns
 * the number used. Each call resets, binds and steps a prepared statement, and failed queries
 * surface as errors naming the result or population. The listing works differently: forResult only
 * sets the result on a shared provider, and the value is bound when the query starts.
 */
#include "sqlite3/statement/SegmentationPopulations.h"

#include "record_store/detail/RaiseError.h"

#include <foundation/PathUtils.h>
#include <logging/Logger.h>

#include <exception>

namespace zv::storage::statement {

namespace {

const std::string INSERT =
    "INSERT INTO population (id, name, result_id, colormap_id, compute_count) VALUES (?1, ?2, ?3, ?4, ?5);";
const std::string COUNT = "SELECT COUNT(id) FROM population WHERE result_id = ?1;";
const std::string MAXIMUM = "SELECT MAX(id) FROM population;";
const std::string SINGLE = "SELECT id, name, compute_count FROM population WHERE result_id = ?1 AND id = ?2;";
const std::string FOR_RESULT = "SELECT id, name, compute_count FROM population WHERE result_id = ?1 ORDER BY id ASC;";
// The parameters are in the opposite order to SINGLE: population first, then result.
const std::string COLORMAP = "SELECT colormap_id FROM population WHERE id = ?1 AND result_id = ?2";

// Serves both SINGLE and FOR_RESULT, so their select lists must keep the same column order. Any
// nonzero compute_count reads as true.
PopulationEntry readPopulationEntry(const Sqlite3Statement& row)
{
    return PopulationEntry{PopulationId(row.columnInt64(0)), row.columnText(1), row.columnInt64(2) != 0};
}

} // namespace

// Uses the result set at the time of binding, not the one set when the provider was handed out.
void Sqlite3PopulationProvider::bind(Sqlite3Statement& statement)
{
    statement.bind(1, resultId);
}

bool Sqlite3PopulationProvider::read(Sqlite3Statement& statement)
{
    entry = readPopulationEntry(statement);
    return true;
}

SegmentationPopulations::SegmentationPopulations(sqlite3* db)
    : m_insert(db, INSERT, StatementKind::Persistent), m_count(db, COUNT, StatementKind::Persistent),
      m_maximum(db, MAXIMUM, StatementKind::Persistent), m_single(db, SINGLE, StatementKind::Persistent),
      m_forResult(std::make_unique<Sqlite3ValueProvider<Sqlite3PopulationProvider>>(db, FOR_RESULT)),
      m_colormap(db, COLORMAP, StatementKind::Persistent)
{
}

SegmentationPopulations::~SegmentationPopulations() = default;

// A given number is used as it is, without looking for an existing row first.
PopulationId SegmentationPopulations::insert(PopulationId id, const std::string& name, ResultId resultId,
                                             const std::optional<std::int64_t>& colormapId, bool computeCount)
{
    // The name ends up in the names of exported files.
    const std::string safeName = validWindowsFilename(name);
    // The insert goes on with the replaced name, and the caller learns of the change only from the
    // log.
    if (safeName != name)
        logger::getLogger(detail::STORAGE_LOGGER)
            ->warn("{}:{} invalid population name detected {}. Automatically replaced by {}", ZV_HERE, name, safeName);

    PopulationId number = id;
    // Choosing the number and inserting it are two statements, so no other writer may add a
    // population in between.
    if (id == UNDEFINED_POPULATION) {
        m_maximum.reset();
        // MAX over an empty table still yields one row, holding NULL, hence the null test and the
        // first number 0. If the largest number in any result is 7, the new one is 8.
        number = m_maximum.stepUnique([](Sqlite3Statement& row) {
            return row.isNull(0) ? PopulationId(0) : PopulationId(row.columnInt64(0) + 1);
        });
    }

    m_insert.reset();
    m_insert.bind(1, number);
    m_insert.bind(2, safeName);
    m_insert.bind(3, resultId);
    m_insert.bind(4, colormapId);
    m_insert.bind(5, std::int64_t(computeCount ? 1 : 0));
    if (!m_insert.execute())
        detail::raiseRuntimeError(ZV_HERE,
                                  "Failed to insert new Population for result " + std::to_string(resultId.value()));
    return number;
}

// COUNT yields a row even when nothing matches, so a result without populations, or an unknown
// one, gives 0 and not an error.
std::int64_t SegmentationPopulations::count(ResultId resultId)
{
    m_count.reset();
    m_count.bind(1, resultId);
    try {
        return m_count.stepUnique([](Sqlite3Statement& row) { return row.columnInt64(0); });
    } catch (const std::exception&) {
        // Ends a read that the failed step may have left open on the connection.
        m_count.reset();
        detail::raiseRuntimeError(ZV_HERE,
                                  "Error while counting populations of result " + std::to_string(resultId.value()));
    }
}

// An unknown pair and a failing read end in the same error; callers can't tell them apart by type.
PopulationEntry SegmentationPopulations::get(ResultId resultId, PopulationId id)
{
    m_single.reset();
    m_single.bind(1, resultId);
    m_single.bind(2, id);
    try {
        return m_single.stepUnique([](Sqlite3Statement& row) { return readPopulationEntry(row); });
    } catch (const std::exception&) {
        m_single.reset();
        detail::raiseRuntimeError(ZV_HERE,
                                  "Cannot retrieve population entry with populationId = " + std::to_string(id.value())
                                      + ", resultId = " + std::to_string(resultId.value()),
                                  spdlog::level::debug);
    }
}

// A row with a NULL colormap answers false, while an absent row raises, so false always means that
// the population exists.
bool SegmentationPopulations::hasColormap(PopulationId id, ResultId resultId)
{
    m_colormap.reset();
    m_colormap.bind(1, id);
    m_colormap.bind(2, resultId);
    try {
        return m_colormap.stepUnique([](Sqlite3Statement& row) { return !row.isNull(0); });
    } catch (const std::exception&) {
        m_colormap.reset();
        detail::raiseRuntimeError(
            ZV_HERE, "Failed to retrieve colormap id with population id: " + std::to_string(id.value()) + ".",
            spdlog::level::debug);
    }
}

// The provider is shared: calling this for result 1 and then for result 2 before the first query
// starts makes both list result 2.
Sqlite3ValueProvider<Sqlite3PopulationProvider>* SegmentationPopulations::forResult(ResultId resultId)
{
    m_forResult->rowProvider().resultId = resultId;
    return m_forResult.get();
}

} // namespace zv::storage::statement
