/*
 * Turns an index of the newer form, and its file records one by one, into the engine's own
 * property types, through a stateless object that callers share.
 */
#include "vol_files/impl/MdsConversion.h"

#include "storage/vol_files/mds/index/AcquiredFile.h"
#include "storage/vol_files/mds/index/AcquisitionIndex.h"

#include <definitions/algorithm/MipSettings.h>
#include <framestore/FrameDataType.h>

namespace zv::storage {

MdsConversion::~MdsConversion() = default;

MdsConversion::Settings MdsConversion::settings(const mds::AcquisitionIndex& index) const
{
    // Named locals fix the reading order, and so which failure surfaces first; as constructor
    // arguments their order would be unspecified.
    const auto microscope = index.microscopeDescriptionMetaData().toMicroscopeDescription();
    const auto acquisition = index.acquisitionSettingsMetaData().toAcquisitionSettings();
    const auto regularization = index.regularizationSettingsMetaData().toRegularizationSettings();
    const auto reconstruction = index.reconstructionSettingsMetaData().toReconstructionSettings();
    const auto data = index.reconstructionDataMetaData().toReconstructionData();
    return Settings{microscope, acquisition, AlgorithmSettings(data, reconstruction, regularization, MipSettings())};
}

AcquiredFile MdsConversion::toProperty(const mds::AcquiredFile& file, Seconds time) const
{
    AcquiredFile converted = file.toProperty();
    // Type is tested on the source record: a Fluorescence file passed with 2.5 s gets timepoint
    // 2.5, while an RIVolume ignores the argument.
    if (file.type() != FrameDataType::HologramStack && file.type() != FrameDataType::RIVolume)
        converted.annotations().timepoint().setValue(time);
    return converted;
}

std::shared_ptr<const MdsConversion> MdsConversion::schemas()
{
    // Built on the first call, once even when threads race.
    static const auto conversion = std::make_shared<const MdsConversion>();
    return conversion;
}

} // namespace zv::storage
