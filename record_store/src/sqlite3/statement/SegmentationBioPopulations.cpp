/*
 * Stores and reads the channel responses of populations through three statements that are prepared
 * once and rerun with new bindings. addResponse goes through insert and turns its false into an
 * exception, so a caller chooses between the two by how it wants to hear of a failure. The two
 * reads fit together: populations yields the numbers that channels then takes, with the same
 * result id, to fetch the responses of one population.
 */
#include "sqlite3/statement/SegmentationBioPopulations.h"

#include "record_store/detail/RaiseError.h"

#include <logging/Logger.h>

#include <string>

namespace zv::storage::statement {

namespace {

// Population numbers are unique only within a result, so the responses are matched to their
// population by result as well as by number.
const std::string POPULATIONS =
    "SELECT DISTINCT population.id, population.name, population.compute_count FROM population INNER JOIN "
    "bio_population_channels ON bio_population_channels.population_id = population.id AND "
    "bio_population_channels.result_id = population.result_id WHERE population.result_id = ?1;";

// The inner join drops a response whose channel_id has no fluo_channel row. Without an ORDER BY,
// callers cannot rely on the order of the channels.
const std::string CHANNELS = "SELECT fluo_channel.name, bio_population_channels.response FROM bio_population_channels "
                             "INNER JOIN fluo_channel ON bio_population_channels.channel_id = fluo_channel.id WHERE "
                             "bio_population_channels.result_id = ?1 AND bio_population_channels.population_id = ?2;";

const std::string INSERT =
    "INSERT INTO bio_population_channels (result_id, population_id, channel_id, response) VALUES "
    "(?1, ?2, ?3, ?4);";

} // namespace

SegmentationBioPopulations::SegmentationBioPopulations(sqlite3* db)
    : m_populations(db, POPULATIONS, StatementKind::Persistent), m_channels(db, CHANNELS, StatementKind::Persistent),
      m_insert(db, INSERT, StatementKind::Persistent)
{
}

bool SegmentationBioPopulations::insert(ResultId resultId, PopulationId populationId, std::int64_t channelRowId,
                                        FluoChannelResponse response)
{
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before the binds.
    m_insert.reset();
    m_insert.bind(1, resultId);
    m_insert.bind(2, populationId);
    m_insert.bindInt64(3, channelRowId);
    // The response is stored as its number, and channels() casts it back the same way. Renumbering
    // the enum would change the meaning of rows already stored.
    m_insert.bindInt64(4, static_cast<std::int64_t>(static_cast<std::int32_t>(response)));
    return m_insert.execute();
}

void SegmentationBioPopulations::addResponse(ResultId resultId, PopulationId populationId, std::int64_t channelRowId,
                                             FluoChannel channel, FluoChannelResponse response)
{
    // The row is written from channelRowId alone; channel serves only the message, so the caller
    // has to pass a matching pair.
    if (!insert(resultId, populationId, channelRowId, response))
        detail::raiseRuntimeError(ZV_HERE, "Could not add channel " + fluoChannelDisplayName(channel)
                                               + " for population " + std::to_string(populationId.value())
                                               + " and result_id " + std::to_string(resultId.value()));
}

// The join yields one row for each response: a population with three channels comes up three
// times, and DISTINCT reduces it to one entry. One without responses joins to nothing and is left
// out.
std::vector<PopulationEntry> SegmentationBioPopulations::populations(ResultId resultId)
{
    std::vector<PopulationEntry> list;
    m_populations.reset();
    m_populations.bind(1, resultId);
    while (m_populations.nextRow())
        list.push_back(PopulationEntry{PopulationId(m_populations.columnInt64(0)), m_populations.columnText(1),
                                       m_populations.columnBool(2)});
    m_populations.reset();
    return list;
}

std::vector<ChannelResponse> SegmentationBioPopulations::channels(ResultId resultId, PopulationId populationId)
{
    std::vector<ChannelResponse> list;
    m_channels.reset();
    m_channels.bind(1, resultId);
    m_channels.bind(2, populationId);
    std::string unknown;
    while (m_channels.nextRow()) {
        const std::string name = m_channels.columnText(0);
        const FluoChannel channel = fluoChannelFromDisplayName(name);
        if (channel == FluoChannel::INVALID)
            unknown += (unknown.empty() ? "" : ", ") + name;
        // An unknown name still adds its entry, so the list keeps one element for each row read,
        // and two unknown names give two INVALID entries with their own responses.
        list.emplace_back(channel,
                          static_cast<FluoChannelResponse>(static_cast<std::int32_t>(m_channels.columnInt64(1))));
    }
    m_channels.reset();
    // Names this software does not know are read as no channel, but said, once for the read.
    if (!unknown.empty())
        logger::getLogger(detail::STORAGE_LOGGER)
            ->warn("{}:{} Unknown fluo channel names stored for population {} of result {}: {}", ZV_HERE, populationId,
                   resultId, unknown);
    return list;
}

} // namespace zv::storage::statement
