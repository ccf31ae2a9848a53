#include "storage/vol_files/mds/index/AcquiredFile.h"

#include "../JsonMembers.h"

#include "storage/vol_files/mds/MdsSerializer.h"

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

} // namespace zv::storage::mds
