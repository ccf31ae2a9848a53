#pragma once

// The statement group of the populations of the results: insert (choosing a new number on
// request), count, read one, whether one has a colormap, and the listing of a result's
// populations.
//
// Threads: a group belongs to the one transaction that created it; calls must not overlap.

// Relative to this header, so that the fuzzing harness reaches them through "src/...".
#include "../ProviderImpl.h"
#include "../Sqlite3SegmentationQueryIterator.h"
#include "Sqlite3Statement.h"

#include <record_store/Ids.h>
#include <record_store/PopulationEntry.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace zv::storage::statement {

/// The populations of one result, in increasing number order.
class Sqlite3PopulationProvider : public ProviderImpl<PopulationEntry>
{
public:
    void bind(Sqlite3Statement& statement) override;
    bool read(Sqlite3Statement& statement) override;

    ResultId resultId{-1};
};

class SegmentationPopulations
{
public:
    /// Prepares the statements and creates the provider; a failure to prepare propagates.
    explicit SegmentationPopulations(sqlite3* db);
    SegmentationPopulations(const SegmentationPopulations&) = delete;
    SegmentationPopulations& operator=(const SegmentationPopulations&) = delete;
    ~SegmentationPopulations();

    /// Stores the population and returns its number: the one given, or for UNDEFINED_POPULATION
    /// one more than the largest number of the whole table (0 when it is empty). A name that is
    /// not a valid file name is stored with its invalid characters replaced (a warning is logged).
    /// zv::RuntimeError "Failed to insert new Population for result <id>".
    PopulationId insert(PopulationId id, const std::string& name, ResultId resultId,
                        const std::optional<std::int64_t>& colormapId, bool computeCount);

    /// zv::RuntimeError "Error while counting populations of result <id>".
    std::int64_t count(ResultId resultId);

    /// zv::RuntimeError "Cannot retrieve population entry with populationId = <n>, resultId = <id>"
    /// (logged at debug level).
    PopulationEntry get(ResultId resultId, PopulationId id);

    /// zv::RuntimeError "Failed to retrieve colormap id with population id: <n>." (debug level) for
    /// an unknown population.
    bool hasColormap(PopulationId id, ResultId resultId);

    /// The provider of this group (not owned), set to the result. A query taken from it must be
    /// started before the next call.
    Sqlite3ValueProvider<Sqlite3PopulationProvider>* forResult(ResultId resultId);

private:
    Sqlite3Statement m_insert;
    Sqlite3Statement m_count;
    Sqlite3Statement m_maximum;
    Sqlite3Statement m_single;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3PopulationProvider>> m_forResult;
    Sqlite3Statement m_colormap;
};

} // namespace zv::storage::statement
