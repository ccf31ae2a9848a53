#pragma once

// The biological populations of a segmentation result: populations tied to fluorescence channels,
// each with its response to every channel, read from and written to the open .seg file.

#include <definitions/fluo/FluoChannel.h>
#include <record_store/Definitions.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zv::storage {
class RecordStore;
}

namespace zv::kelvo_analytics {

/// A plain record, copied by value.
struct BioPopulation
{
    /// The population's id within its result.
    std::int64_t id = 0;
    std::string name;
    std::map<FluoChannel, storage::FluoChannelResponse> channels;

    bool operator==(const BioPopulation&) const = default;
};

/// The populations of the result that have at least one channel response, in the order the file
/// gives them, each with its responses. Any failure (no open .seg file, a database error) is logged
/// and gives an empty list. Runs in the calling thread under a shared hold of the file.
std::vector<BioPopulation> readPopulations(storage::RecordStore& store, std::uint64_t resultId);

/// Creates every population in the result (its own id, its name also as export name, no colour map,
/// every flag set) with its channel responses, in one write transaction: all of them or none. True
/// when the transaction was committed; any failure (no open .seg file, a database error, a refused
/// commit) is logged, rolls the transaction back and gives false. Holds the file exclusively.
bool writePopulations(storage::RecordStore& store, std::uint64_t resultId,
                      const std::vector<BioPopulation>& populations);

} // namespace zv::kelvo_analytics
