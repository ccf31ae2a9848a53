#include "kelvo_analytics/SegmentationResult.h"

#include "RecordChildren.h"

#include <properties/ChildAccess.h>

namespace zv::storage::detail {

namespace {

namespace records = zv::kelvo_analytics::records;

const std::string RESULT_KEY = "segmentation_result";
const std::string LIST_KEY = "segmentation_results";
const std::string RESULT_ID_KEY = "result_id";
const std::string NAME_KEY = "name";
const std::string TIMESTAMP_KEY = "timestamp";
const std::string PROTOCOL_NAME_KEY = "protocol_name";
const std::string PROTOCOL_VERSION_KEY = "protocol_version";
const std::string PARAM_NAME_KEY = "segmentation_param_name";
const std::string PARAM_VALUE_KEY = "segmentation_param_value";

using IntChild = NumericProperty<int>;
using StringChild = SimpleProperty<std::string>;
using DateChild = NumericProperty<SegmentationResult::DateTime>;

GroupProperty::Children resultChildren(long long resultId, const std::string& name,
                                       const SegmentationResult::DateTime& timestamp, const std::string& protocolName,
                                       const std::string& protocolVersion, const std::string& paramName,
                                       const std::string& paramValue)
{
    return {records::numberChild<int>(static_cast<int>(resultId), RESULT_ID_KEY),
            records::textChild(name, NAME_KEY),
            records::numberChild<SegmentationResult::DateTime>(timestamp, TIMESTAMP_KEY),
            records::textChild(protocolName, PROTOCOL_NAME_KEY),
            records::textChild(protocolVersion, PROTOCOL_VERSION_KEY),
            records::textChild(paramName, PARAM_NAME_KEY),
            records::textChild(paramValue, PARAM_VALUE_KEY)};
}

/// The children read one after the other, so that the first offending one is the one reported.
GroupProperty::Children resultChildrenFromGroup(const GroupProperty& group)
{
    const int resultId = childAs<IntChild>(group, RESULT_ID_KEY).value();
    const std::string name = childAs<StringChild>(group, NAME_KEY).value();
    const SegmentationResult::DateTime timestamp = childAs<DateChild>(group, TIMESTAMP_KEY).value();
    const std::string protocolName = childAs<StringChild>(group, PROTOCOL_NAME_KEY).value();
    const std::string protocolVersion = childAs<StringChild>(group, PROTOCOL_VERSION_KEY).value();
    const std::string paramName = childAs<StringChild>(group, PARAM_NAME_KEY).value();
    const std::string paramValue = childAs<StringChild>(group, PARAM_VALUE_KEY).value();
    return resultChildren(resultId, name, timestamp, protocolName, protocolVersion, paramName, paramValue);
}

std::vector<SegmentationResult> single(const SegmentationResult& result)
{
    return {result};
}

} // namespace

// ---- SegmentationResult -------------------------------------------------------------------

SegmentationResult::SegmentationResult(long long resultId, const std::string& name, const DateTime& timestamp,
                                       const std::string& protocolName, const std::string& protocolVersion,
                                       const std::string& segmentationParamName,
                                       const std::string& segmentationParamValue)
    : GroupProperty(resultChildren(resultId, name, timestamp, protocolName, protocolVersion, segmentationParamName,
                                   segmentationParamValue),
                    RESULT_KEY, std::string())
{
    records::clearDisplayName(*this);
}

SegmentationResult::SegmentationResult(const GroupProperty& group)
    : GroupProperty(resultChildrenFromGroup(group), RESULT_KEY, std::string())
{
    records::clearDisplayName(*this);
}

SegmentationResult::SegmentationResult(const SegmentationResult& other) = default;

// A move copies the group, as a copy does: the moved-from record stays whole.
SegmentationResult::SegmentationResult(SegmentationResult&& other) : GroupProperty(other) {}

SegmentationResult& SegmentationResult::operator=(const SegmentationResult& other)
{
    records::assignRecord(*this, other);
    return *this;
}

SegmentationResult& SegmentationResult::operator=(SegmentationResult&& other)
{
    records::assignRecord(*this, other);
    return *this;
}

SegmentationResult::~SegmentationResult() = default;

NumericProperty<int>& SegmentationResult::resultID()
{
    return records::childOf<IntChild>(*this, RESULT_ID_KEY);
}

const NumericProperty<int>& SegmentationResult::resultID() const
{
    return records::childOf<IntChild>(*this, RESULT_ID_KEY);
}

SimpleProperty<std::string>& SegmentationResult::name()
{
    return records::childOf<StringChild>(*this, NAME_KEY);
}

const SimpleProperty<std::string>& SegmentationResult::name() const
{
    return records::childOf<StringChild>(*this, NAME_KEY);
}

NumericProperty<SegmentationResult::DateTime>& SegmentationResult::timestamp()
{
    return records::childOf<DateChild>(*this, TIMESTAMP_KEY);
}

const NumericProperty<SegmentationResult::DateTime>& SegmentationResult::timestamp() const
{
    return records::childOf<DateChild>(*this, TIMESTAMP_KEY);
}

SimpleProperty<std::string>& SegmentationResult::protocolName()
{
    return records::childOf<StringChild>(*this, PROTOCOL_NAME_KEY);
}

const SimpleProperty<std::string>& SegmentationResult::protocolName() const
{
    return records::childOf<StringChild>(*this, PROTOCOL_NAME_KEY);
}

SimpleProperty<std::string>& SegmentationResult::protocolVersion()
{
    return records::childOf<StringChild>(*this, PROTOCOL_VERSION_KEY);
}

const SimpleProperty<std::string>& SegmentationResult::protocolVersion() const
{
    return records::childOf<StringChild>(*this, PROTOCOL_VERSION_KEY);
}

SimpleProperty<std::string>& SegmentationResult::segmentationParamName()
{
    return records::childOf<StringChild>(*this, PARAM_NAME_KEY);
}

const SimpleProperty<std::string>& SegmentationResult::segmentationParamName() const
{
    return records::childOf<StringChild>(*this, PARAM_NAME_KEY);
}

SimpleProperty<std::string>& SegmentationResult::segmentationParamValue()
{
    return records::childOf<StringChild>(*this, PARAM_VALUE_KEY);
}

const SimpleProperty<std::string>& SegmentationResult::segmentationParamValue() const
{
    return records::childOf<StringChild>(*this, PARAM_VALUE_KEY);
}

const std::string& SegmentationResult::prop_key()
{
    return RESULT_KEY;
}

std::shared_ptr<Property> SegmentationResult::clone() const
{
    return std::make_shared<SegmentationResult>(*this);
}

// ---- SegmentationResultList ---------------------------------------------------------------

SegmentationResultList::SegmentationResultList() : SegmentationResultList(std::vector<SegmentationResult>()) {}

SegmentationResultList::SegmentationResultList(const std::vector<SegmentationResult>& results)
    : ListProperty<SegmentationResult>(results, LIST_KEY, std::string())
{
    records::clearDisplayName(*this);
}

SegmentationResultList::SegmentationResultList(const SegmentationResult& result)
    : SegmentationResultList(single(result))
{
}

SegmentationResultList::SegmentationResultList(SegmentationResult&& result) : SegmentationResultList(single(result)) {}

SegmentationResultList::SegmentationResultList(const GroupProperty& group) : ListProperty<SegmentationResult>(group) {}

SegmentationResultList::SegmentationResultList(const SegmentationResultList& other) = default;

SegmentationResultList::SegmentationResultList(SegmentationResultList&& other) : ListProperty<SegmentationResult>(other)
{
}

SegmentationResultList& SegmentationResultList::operator=(const SegmentationResultList& other)
{
    ListProperty<SegmentationResult>::operator=(other);
    return *this;
}

SegmentationResultList& SegmentationResultList::operator=(SegmentationResultList&& other)
{
    ListProperty<SegmentationResult>::operator=(other);
    return *this;
}

SegmentationResultList::~SegmentationResultList() = default;

const std::string& SegmentationResultList::prop_key()
{
    return LIST_KEY;
}

std::shared_ptr<Property> SegmentationResultList::clone() const
{
    return std::make_shared<SegmentationResultList>(*this);
}

} // namespace zv::storage::detail
