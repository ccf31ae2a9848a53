#pragma once

// The label mask of one population of a segmentation result at one location and cycle: the
// stored one, else the parent result's, else one built from the source mask and the
// population's objects. Runs on the caller's thread with the caller's transaction.

#include <memory/ManagedCPUArray.h>
#include <record_store/Ids.h>

#include <definitions/CycleId.h>
#include <definitions/stage/Location.h>

#include <memory>

namespace zv::storage {
class SegmentationReadTransaction;
}

namespace zv::data_ops {

std::shared_ptr<memory::ManagedCPUArray<unsigned short, 2>> getOrGenerateMask(
    const std::shared_ptr<storage::SegmentationReadTransaction>& transaction, storage::ResultId resultId,
    storage::PopulationId populationId, const Location& location, CycleId cycle);

} // namespace zv::data_ops
