#include "definitions/acquisition/Quality.h"

#include "definitions/CycleId.h"
#include "definitions/MicroscopeDescription.h"
#include "definitions/acquisition/AcquisitionSettings.h"
#include "definitions/acquisition/SetupMetadata.h"
#include "definitions/algorithm/ReconstructionData.h"
#include "definitions/algorithm/ReconstructionSettings.h"
#include "definitions/algorithm/RegularizationSettings.h"
#include "definitions/fluo/FluoChannel.h"
#include "definitions/fluo/FluoParameters.h"
#include "definitions/microscope/Configuration.h"
#include "definitions/stage/LocationList.h"
#include "definitions/stage/Position.h"

#include <logging/Logger.h>

#include <boost/bimap.hpp>

namespace zv {

namespace {

template <typename Enum>
using QualityTable = boost::bimap<std::string, Enum>;

template <typename Enum>
QualityTable<Enum> makeTable(std::initializer_list<std::pair<const char*, Enum>> entries)
{
    QualityTable<Enum> table;
    for (const auto& [text, value] : entries)
        table.insert(typename QualityTable<Enum>::value_type(text, value));
    return table;
}

const QualityTable<CalibrationQuality> CALIBRATION_QUALITIES =
    makeTable<CalibrationQuality>({{"HIGH", CalibrationQuality::High},
                                   {"POOR", CalibrationQuality::Poor},
                                   {"BAD", CalibrationQuality::Bad},
                                   {"INVALID", CalibrationQuality::Invalid}});
const QualityTable<FocusQuality> FOCUS_QUALITIES = makeTable<FocusQuality>(
    {{"PASSED", FocusQuality::Passed}, {"FAILED", FocusQuality::Failed}, {"UNKNOWN", FocusQuality::Unknown}});

template <typename T>
void registerBoth(const char* shortName, const char* qualifiedName)
{
    qRegisterMetaType<T>(shortName);
    qRegisterMetaType<T>(qualifiedName);
}

} // namespace

CalibrationQuality calibQualityFromString(const std::string& text)
{
    const auto found = CALIBRATION_QUALITIES.left.find(text);
    if (found != CALIBRATION_QUALITIES.left.end())
        return found->second;
    logger::getLogger("Definitions")->error("{}:{} Undefined calib quality {}", ZV_HERE, text);
    return CalibrationQuality::Invalid;
}

std::string calibQualityToString(CalibrationQuality quality)
{
    const auto found = CALIBRATION_QUALITIES.right.find(quality);
    if (found != CALIBRATION_QUALITIES.right.end())
        return found->second;
    logger::getLogger("Definitions")
        ->error("{}:{} Unsupported CalibrationQuality value {}", ZV_HERE, static_cast<std::int32_t>(quality));
    return std::string();
}

FocusQuality focusQualityFromString(const std::string& text)
{
    const auto found = FOCUS_QUALITIES.left.find(text);
    if (found != FOCUS_QUALITIES.left.end())
        return found->second;
    logger::getLogger("Definitions")->error("{}:{} Undefined focus quality {}", ZV_HERE, text);
    return FocusQuality::Unknown;
}

std::string focusQualityToString(FocusQuality quality)
{
    const auto found = FOCUS_QUALITIES.right.find(quality);
    if (found != FOCUS_QUALITIES.right.end())
        return found->second;
    logger::getLogger("Definitions")
        ->error("{}:{} Unsupported FocusQuality value {}", ZV_HERE, static_cast<std::int32_t>(quality));
    return std::string();
}

void registerDefinitionsMetaTypes()
{
    registerBoth<AcquisitionSettings>("AcquisitionSettings", "zv::AcquisitionSettings");
    registerBoth<CalibrationQuality>("CalibrationQuality", "zv::CalibrationQuality");
    registerBoth<Configuration>("Configuration", "zv::Configuration");
    registerBoth<CycleId>("CycleId", "zv::CycleId");
    registerBoth<FluoChannel>("FluoChannel", "zv::FluoChannel");
    registerBoth<FluoParameters>("FluoParameters", "zv::FluoParameters");
    registerBoth<Location>("Location", "zv::Location");
    registerBoth<LocationList>("LocationList", "zv::LocationList");
    registerBoth<MicroscopeDescription>("MicroscopeDescription", "zv::MicroscopeDescription");
    registerBoth<Position>("Position", "zv::Position");
    registerBoth<ReconstructionData>("ReconstructionData", "zv::ReconstructionData");
    registerBoth<ReconstructionSettings>("ReconstructionSettings", "zv::ReconstructionSettings");
    registerBoth<RegularizationSettings>("RegularizationSettings", "zv::RegularizationSettings");
    registerBoth<SetupMetadata>("SetupMetadata", "zv::SetupMetadata");
}

} // namespace zv
