#pragma once

// The statement group of the channel responses of bio populations: adding one response, the
// populations of a result that have responses, and the responses of one population.
//
// Threads: a group belongs to the one transaction that created it.

#include "sqlite3/statement/Sqlite3Statement.h"

#include <record_store/Definitions.h>
#include <record_store/Ids.h>
#include <record_store/PopulationEntry.h>

#include <definitions/fluo/FluoChannel.h>

#include <cstdint>
#include <utility>
#include <vector>

struct sqlite3;

namespace zv::storage::statement {

using ChannelResponse = std::pair<FluoChannel, FluoChannelResponse>;

class SegmentationBioPopulations
{
public:
    explicit SegmentationBioPopulations(sqlite3* db);

    /// False when the row was not inserted (a duplicate channel, a missing population or
    /// channel row); never throws for a database failure.
    bool insert(ResultId resultId, PopulationId populationId, std::int64_t channelRowId, FluoChannelResponse response);
    /// insert, raising zv::RuntimeError "Could not add channel <display name> for population <p>
    /// and result_id <r>" when it returns false.
    void addResponse(ResultId resultId, PopulationId populationId, std::int64_t channelRowId, FluoChannel channel,
                     FluoChannelResponse response);

    /// Each population of the result with at least one response, once, in SQLite's order.
    std::vector<PopulationEntry> populations(ResultId resultId);
    /// The responses of one population of a result; a stored name that is no channel's display
    /// name reads as the invalid channel, and the read logs one warning naming every such name.
    std::vector<ChannelResponse> channels(ResultId resultId, PopulationId populationId);

private:
    Sqlite3Statement m_populations;
    Sqlite3Statement m_channels;
    Sqlite3Statement m_insert;
};

} // namespace zv::storage::statement
