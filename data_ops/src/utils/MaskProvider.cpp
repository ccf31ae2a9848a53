#include "data_ops/MaskProvider.h"

#include "data_ops/ImageManip.h"
#include "data_ops/LogAndThrow.h"

#include <record_store/SegmentationReadTransaction.h>

#include <exception>
#include <set>

namespace zv::data_ops {

std::shared_ptr<memory::ManagedCPUArray<unsigned short, 2>> getOrGenerateMask(
    const std::shared_ptr<storage::SegmentationReadTransaction>& transaction, storage::ResultId resultId,
    storage::PopulationId populationId, const Location& location, CycleId cycle)
{
    try {
        return transaction->getMask(resultId, populationId, location, cycle).mask;
    } catch (const std::exception&) {
    }
    try {
        const auto parent = transaction->getParentResultId(resultId);
        if (parent)
            return transaction->getMask(*parent, populationId, location, cycle).mask;
    } catch (const std::exception&) {
    }
    opsLog()->info("{}:{} Mask for population {}, well {} and cycle {} will be built on-the-fly.", ZV_HERE,
                   populationId, location.well().wellName(), cycle.unsignedValue());
    const storage::MaskEntry source = transaction->getSourceMask(resultId, populationId, location, cycle);
    const std::vector<std::int64_t> indices = transaction->getMaskObjectIndices(resultId, populationId, source.id);
    std::set<int> labels;
    for (std::int64_t index : indices)
        labels.insert(static_cast<int>(index));
    return image_manip::filterMask(source.mask, labels);
}

} // namespace zv::data_ops
