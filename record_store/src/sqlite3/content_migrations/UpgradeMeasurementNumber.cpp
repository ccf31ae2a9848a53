#include "UpgradeMeasurementNumber.h"

#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <algorithm>
#include <cstdint>

namespace zv::storage {

namespace {

/// The first version whose files need no repair.
const VersionNumber FIXED_IN{1, 9, 0, 1581};

} // namespace

UpgradeMeasurementNumber::~UpgradeMeasurementNumber() = default;

std::string UpgradeMeasurementNumber::name() const
{
    return "Upgrade measurement number";
}

bool UpgradeMeasurementNumber::apply(const VersionNumber& fileVersion, SegmentationStorage& storage)
{
    if (fileVersion >= FIXED_IN)
        return true;
    const auto reading = storage.readTransaction();
    const AcquisitionMetadataEntry metadata = reading->getAcquisitionMetadata();
    if (metadata.settings.measurementNumber().value() >= 0)
        return true;
    std::int64_t maxCycle = 0;
    for (const auto& cycleLocation : reading->getAllCycleLocations())
        maxCycle = std::max<std::int64_t>(maxCycle, cycleLocation.first);
    // The writer below would wait for this reader for ever.
    if (!reading->close())
        return false;

    const auto writing = storage.writeTransaction();
    AcquisitionSettings withMeasurementNumber(metadata.settings);
    withMeasurementNumber.measurementNumber().setValue(static_cast<int>(maxCycle + 1));
    // The stored overlap is written back: a fixed value would change every repaired file.
    writing->setAcquisitionMetadata(withMeasurementNumber, metadata.calibQualities, metadata.gridscanOverlap,
                                    metadata.acquisitionDate, metadata.pausesInfo);
    return writing->commit();
}

} // namespace zv::storage
