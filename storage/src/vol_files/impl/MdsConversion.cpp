#include "storage/vol_files/impl/MdsConversion.h"

#include "storage/vol_files/mds/index/AcquiredFile.h"
#include "storage/vol_files/mds/index/AcquisitionIndex.h"

#include <definitions/algorithm/MipSettings.h>
#include <definitions/fluo/FluoParameters.h>
#include <framestore/FrameDataType.h>
#include <framestore/annotations/Annotations.h>

namespace zv::storage {

MdsConversion::~MdsConversion() = default;

MdsConversion::Settings MdsConversion::settings(const mds::AcquisitionIndex& index) const
{
    const MetaDataSet& fixed = index.annotations().fixed();
    const std::string none;
    return Settings{
        MicroscopeDescription(fixed.get<std::string>("model", none), fixed.get<std::string>("serialNumber", none),
                              fixed.get<std::string>("firmwareVersion", none),
                              fixed.get<int>("electronicsRevision", 0)),
        AcquisitionSettings(Seconds(0.0), index.nFrames(), -1, 1, fixed.get<std::string>("mountingMediumName", none),
                            RIType(fixed.get<double>("mountingMediumRI", 1.33)), false, FluoParametersList(), ""),
        AlgorithmSettings(makeDefaultReconstructionData(), makeDefaultReconstructionSettings(),
                          makeDefaultRegularizationSettings(), MipSettings()),
    };
}

AcquiredFile MdsConversion::toProperty(const mds::AcquiredFile& file, Seconds time) const
{
    const auto& path = file.path();
    AcquiredFile converted(StringToFrameDataType(file.type()), SerializeFormat::formatToString(path.format()),
                           path.path(), path.protocol(), annotations::Annotations(time), file.isProcessed());
    return converted;
}

std::shared_ptr<const MdsConversion> MdsConversion::plain()
{
    static const auto conversion = std::make_shared<const MdsConversion>();
    return conversion;
}

} // namespace zv::storage
