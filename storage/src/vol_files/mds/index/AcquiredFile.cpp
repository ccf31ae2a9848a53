#include "storage/vol_files/mds/index/AcquiredFile.h"

#include "../JsonMembers.h"

#include "storage/vol_files/mds/MdsSerializer.h"
#include "storage/vol_files/mds/index/AbstractIndex.h"
#include "storage/vol_files/mds/metadatasets/HoloStackMetaDataSet.h"
#include "storage/vol_files/mds/metadatasets/RIVolMetaDataSet.h"

#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/serialization/SerializeFormat.h>
#include <logging/Logger.h>

namespace zv::storage::mds {

AcquiredFile::AcquiredFile(const Json::Value& json, const AbstractIndex& index) : m_index(&index)
{
    if (!json.isObject())
        throwBadJsonValue(ZV_HERE);
    const Json::Value& type = member(json, "type");
    if (!type.isString())
        throwBadJsonValue(ZV_HERE);
    m_type = FrameDataTypeFromString(type.asString());
    const Json::Value& path = member(json, "path");
    if (!path.isString())
        throwBadJsonValue(ZV_HERE);
    m_path = PathWrapper::fromString(path.asString());
    const Json::Value& annotations = member(json, "annotations");
    if (annotations.isNull())
        throwBadJsonValue(ZV_HERE);
    m_annotations = MdsSerializer::fromJson(annotations);
    const Json::Value& processed = member(json, "isprocessed");
    if (!processed.isBool())
        throwBadJsonValue(ZV_HERE);
    m_processed = processed.asBool();
}

AcquiredFile::AcquiredFile(const AcquiredFile& other) = default;

AcquiredFile::AcquiredFile(AcquiredFile&& other) = default;

AcquiredFile& AcquiredFile::operator=(const AcquiredFile& other) = default;

AcquiredFile& AcquiredFile::operator=(AcquiredFile&& other) = default;

AcquiredFile::~AcquiredFile() = default;

std::unique_ptr<Json::Value> AcquiredFile::toJsonValue() const
{
    auto json = std::make_unique<Json::Value>(Json::objectValue);
    (*json)["type"] = StringToFrameDataType(m_type);
    (*json)["path"] = m_path.str();
    (*json)["annotations"] = MdsSerializer::toJson(m_annotations);
    (*json)["isprocessed"] = m_processed;
    return json;
}

storage::AcquiredFile AcquiredFile::toProperty() const
{
    const MetaDataSet& indexFixed = m_index->annotations().fixed();
    std::unique_ptr<annotations::Annotations> record;
    switch (m_type) {
    case FrameDataType::HologramStack:
        record = std::make_unique<annotations::HoloStack>(HoloStackMetaDataSet(m_annotations).toHoloStack());
        break;
    case FrameDataType::RIVolume:
        if (!m_annotations.has("hasQualityWarning"))
            m_annotations.set("hasQualityWarning", true);
        if (!m_annotations.has("carrierWavesMeanRadius"))
            m_annotations.set("carrierWavesMeanRadius", 0.0);
        if (!m_annotations.has("mountingMediumRI") && indexFixed.has("mountingMediumRI"))
            m_annotations.set("mountingMediumRI", indexFixed.get<double>("mountingMediumRI"));
        if (!m_annotations.has("moutingMediumName") && indexFixed.has("mountingMediumName"))
            m_annotations.set("moutingMediumName", indexFixed.get<std::string>("mountingMediumName"));
        if (!m_annotations.has("unwrappedHolograms"))
            m_annotations.set("unwrappedHolograms", 0);
        record = std::make_unique<annotations::RIVol>(RIVolMetaDataSet(m_annotations).toRIVol());
        break;
    case FrameDataType::Fluorescence: {
        const int intensity = m_annotations.get<int>("intensity");
        const int gain = m_annotations.get<int>("gain");
        const int exposure = m_annotations.get<int>("exposure");
        const std::string& channel = m_annotations.get<std::string>("channel");
        const FluoParameters parameters(fluoChannelFromString(channel), 1, FluoParameters::Seconds(exposure / 1000.0),
                                        gain, intensity, DistanceMicrometres(0.0));
        record = std::make_unique<FluoAnnotations>(parameters, annotations::Annotations());
        break;
    }
    case FrameDataType::PostProcessing:
        record = std::make_unique<annotations::Annotations>();
        break;
    default:
        logger::getLogger("Storage")->error(
            "{}:{} unexpected file of type {} stored in mds-type archive. Annotations will be ignored.", ZV_HERE,
            static_cast<std::int32_t>(m_type));
        record = std::make_unique<annotations::Annotations>();
        break;
    }
    return storage::AcquiredFile(StringToFrameDataType(m_type), SerializeFormat::formatToString(m_path.format()),
                                 m_path.path(), m_path.protocol(), *record, m_processed);
}

} // namespace zv::storage::mds
