#pragma once

// The statement group of the masks: the label images of a result per MIP and population, their
// blobs, and the objects of a population recorded on a mask (possibly a mask of the parent
// result). A mask reaches its location and cycle through its MIP's measure point.
//
// Threads: a group belongs to the one transaction that created it; calls must not overlap. The
// providers are shared by the queries of that transaction; each iteration works on its own copy.

// Relative to this header, so that the fuzzing harness reaches them through "src/...".
#include "../ProviderImpl.h"
#include "../Sqlite3SegmentationQueryIterator.h"
#include "Sqlite3Statement.h"
#include "Sqlite3StatementList.h"

#include <record_store/Definitions.h>
#include <record_store/Ids.h>
#include <record_store/MaskEntry.h>

#include <definitions/CycleId.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace zv::storage::statement {

/// The masks of one result.
class Sqlite3MaskProvider : public ProviderImpl<MaskEntry>
{
public:
    void bind(Sqlite3Statement& statement) override;
    bool read(Sqlite3Statement& statement) override;

    ResultId resultId{-1};
};

/// The masks of one population of a result, each beside its MIP.
class Sqlite3MipAndMaskProvider : public ProviderImpl<MipMaskEntry>
{
public:
    void bind(Sqlite3Statement& statement) override;
    bool read(Sqlite3Statement& statement) override;

    ResultId resultId{-1};
    PopulationId populationId{-1};
};

class SegmentationMasks
{
public:
    /// Prepares the statements and creates the providers; a failure to prepare propagates.
    explicit SegmentationMasks(sqlite3* db);
    SegmentationMasks(const SegmentationMasks&) = delete;
    SegmentationMasks& operator=(const SegmentationMasks&) = delete;
    ~SegmentationMasks();

    /// Stores the mask row and its blob; returns the new mask's id. zv::RuntimeError "Failed to
    /// insert new Mask for result <r> and loc <l> and cycle <c> and population <p>" (no MIP at the
    /// location and cycle, a mask already there, a write error).
    MaskId insert(ResultId resultId, LocationId locationId, CycleId cycle, PopulationId populationId,
                  const std::string& groupParamValue, const MaskImage& mask);

    /// zv::RuntimeError "Failed to insert mask_object record (...)".
    bool insertObject(ResultId resultId, MaskId maskId, PopulationId populationId, std::int64_t objectIndex);

    /// The providers of this group (not owned), set to the ids.
    Sqlite3ValueProvider<Sqlite3MaskProvider>* masksOfResult(ResultId resultId);
    Sqlite3ValueProvider<Sqlite3MipAndMaskProvider>* mipsAndMasks(ResultId resultId, PopulationId populationId);

    /// zv::RuntimeError "Failed to count masks with result Id<r>".
    std::int64_t count(ResultId resultId, PopulationId populationId);

    /// Uses only the location's row id. zv::RuntimeError "Failed to load image with result Id ..."
    /// (debug level) when there is no such mask or its blob does not decode.
    MaskEntry load(ResultId resultId, PopulationId populationId, const LocationInfo& location, CycleId cycle);

    /// The mask's id, or -1 (logged at info level) when there is none.
    MaskId findId(ResultId resultId, PopulationId populationId, LocationId locationId, CycleId cycle);

    /// The object indexes recorded for the result's population on the mask, in row order.
    std::vector<std::int64_t> objectIndexes(ResultId resultId, MaskId maskId, PopulationId populationId);

    /// The mask of maskResultId on which objects of the population of objectsResultId are recorded
    /// at the location and cycle; empty when there is none.
    std::optional<MaskEntry> findForPopulation(ResultId maskResultId, PopulationId populationId,
                                               ResultId objectsResultId, LocationId locationId, CycleId cycle);

private:
    Sqlite3StatementList m_list;
    Sqlite3Statement m_objectInsert;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3MaskProvider>> m_masksOfResult;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3MipAndMaskProvider>> m_mipsAndMasks;
    Sqlite3Statement m_count;
    Sqlite3Statement m_load;
    Sqlite3Statement m_populationMask;
    Sqlite3Statement m_maskId;
    Sqlite3Statement m_objectIndexes;
};

} // namespace zv::storage::statement
