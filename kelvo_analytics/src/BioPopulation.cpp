#include "kelvo_analytics/BioPopulation.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>

#include <exception>
#include <memory>

namespace zv::kelvo_analytics {

namespace {

storage::ResultId toResultId(std::uint64_t resultId)
{
    return storage::ResultId(static_cast<std::int64_t>(resultId));
}

/// Gives the shared hold back on every way out of the read.
struct ReadRelease
{
    std::shared_ptr<storage::SegmentationReadTransaction> transaction;
    ~ReadRelease()
    {
        if (!transaction)
            return;
        try {
            transaction->close();
        } catch (const std::exception&) {
            // The file was closed under the read: its hold is gone with it.
        }
    }
};

void rollBack(storage::SegmentationWriteTransaction& transaction)
{
    try {
        if (transaction.isOpen())
            transaction.rollback();
    } catch (const std::exception& e) {
        analyticsLog()->error("{}:{} Could not roll the populations back: {}", ZV_HERE, e.what());
    }
}

} // namespace

std::vector<BioPopulation> readPopulations(storage::RecordStore& store, std::uint64_t resultId)
{
    try {
        ReadRelease read{store.getCurrentSegmentation().readTransaction()};
        const storage::ResultId result = toResultId(resultId);
        std::vector<BioPopulation> populations;
        for (const storage::PopulationEntry& entry : read.transaction->getBioPopulations(result)) {
            BioPopulation& population = populations.emplace_back();
            population.id = entry.id.value();
            population.name = entry.name;
            for (const auto& [channel, response] : read.transaction->getPopulationChannelResponses(result, entry.id))
                population.channels.emplace(channel, response);
        }
        return populations;
    } catch (const std::exception& e) {
        analyticsLog()->error("{}:{} Could not read the populations of result {}: {}", ZV_HERE, resultId, e.what());
        return {};
    }
}

bool writePopulations(storage::RecordStore& store, std::uint64_t resultId,
                      const std::vector<BioPopulation>& populations)
{
    std::shared_ptr<storage::SegmentationWriteTransaction> transaction;
    try {
        transaction = store.getCurrentSegmentation().writeTransaction();
        const storage::ResultId result = toResultId(resultId);
        for (const BioPopulation& population : populations) {
            const storage::PopulationId created =
                transaction->addPopulation(storage::PopulationId(population.id), population.name, population.name,
                                           result, storage::Colormap(), true, true, true, true, true, true);
            for (const auto& response : population.channels) {
                // A response that was not stored is a failure of the whole list, as a raised one is.
                if (!transaction->addPopulationResponse(result, created, response)) {
                    analyticsLog()->error("{}:{} Could not add a channel response of population {} to result {}",
                                          ZV_HERE, population.name, resultId);
                    rollBack(*transaction);
                    return false;
                }
            }
        }
        if (transaction->commit())
            return true;
        analyticsLog()->error("{}:{} The populations of result {} were not committed", ZV_HERE, resultId);
    } catch (const std::exception& e) {
        analyticsLog()->error("{}:{} Could not write the populations of result {}: {}", ZV_HERE, resultId, e.what());
    }
    // A refused commit may leave the transaction open as well: it ends here in every case.
    if (transaction)
        rollBack(*transaction);
    return false;
}

} // namespace zv::kelvo_analytics
