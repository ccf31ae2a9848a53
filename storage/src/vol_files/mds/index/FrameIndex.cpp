#include "storage/vol_files/mds/index/FrameIndex.h"

#include "../JsonMembers.h"

#include <logging/Logger.h>

#include <boost/uuid/string_generator.hpp>

namespace zv::storage::mds {

namespace {

std::int64_t readTime(const Json::Value& json)
{
    const Json::Value& time = member(json, "time");
    if (!time.isInt64())
        throwBadJsonValue(ZV_HERE);
    return time.asInt64();
}

boost::uuids::uuid readAcquisition(const Json::Value& json)
{
    const Json::Value& acquisition = member(json, "acquisition");
    if (!acquisition.isString())
        throwBadJsonValue(ZV_HERE);
    return boost::uuids::string_generator()(acquisition.asString());
}

} // namespace

const AbstractIndex::PredefinedTable FrameIndex::PREDEFINED = {
    {"processFail", {"hidden", "bool", "Processing failed"}},
};
const AbstractIndex::DefaultsTable FrameIndex::DEFAULTS = {};

FrameIndex::FrameIndex(const boost::uuids::uuid& acqId, std::int64_t time)
    : AbstractIndex(PREDEFINED, DEFAULTS), m_acqId(acqId), m_time(time)
{
}

// Members initialise in declaration order: the time is read before the acquisition identifier.
FrameIndex::FrameIndex(const Json::Value& json)
    : AbstractIndex(PREDEFINED, DEFAULTS, json), m_acqId(), m_time(readTime(json))
{
    m_acqId = readAcquisition(json);
}

FrameIndex::FrameIndex(const FrameIndex& other) : AbstractIndex(other), m_acqId(other.m_acqId), m_time(other.m_time) {}

FrameIndex::FrameIndex(FrameIndex&& other)
    : AbstractIndex(std::move(other)), m_acqId(other.m_acqId), m_time(other.m_time)
{
}

FrameIndex& FrameIndex::operator=(const FrameIndex& other)
{
    copy_instance(other);
    return *this;
}

FrameIndex::~FrameIndex() = default;

void FrameIndex::copy_instance(const FrameIndex& other)
{
    if (&other == this)
        return;
    AbstractIndex::copy_instance(other);
    m_acqId = other.m_acqId;
    m_time = other.m_time;
}

} // namespace zv::storage::mds
