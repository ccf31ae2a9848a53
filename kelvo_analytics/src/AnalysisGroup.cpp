#include "kelvo_analytics/AnalysisGroup.h"

#include "RecordChildren.h"

#include <properties/ChildAccess.h>

namespace zv::kelvo_analytics {

namespace {

const std::string GROUP_KEY = "analysis_group";
const std::string LIST_KEY = "analysis_groups";
const std::string ID_KEY = "id";
const std::string AREA_NAME_KEY = "area_name";

using IntChild = NumericProperty<int>;
using StringChild = SimpleProperty<std::string>;

GroupProperty::Children groupChildren(int id, const std::string& areaName, const LocationList& locations)
{
    return {records::numberChild<int>(id, ID_KEY), records::textChild(areaName, AREA_NAME_KEY),
            records::listChild(locations, LocationList::prop_key())};
}

/// The children read one after the other, so that the first offending one is the one reported.
GroupProperty::Children groupChildrenFromGroup(const GroupProperty& group)
{
    const int id = childAs<IntChild>(group, ID_KEY).value();
    const std::string areaName = childAs<StringChild>(group, AREA_NAME_KEY).value();
    const LocationList locations = records::optionalList<LocationList>(group, LocationList::prop_key());
    return groupChildren(id, areaName, locations);
}

std::vector<AnalysisGroup> single(const AnalysisGroup& group)
{
    return {group};
}

} // namespace

// ---- AnalysisGroup ------------------------------------------------------------------------

AnalysisGroup::AnalysisGroup(int id, const std::string& areaName, const LocationList& locations)
    : GroupProperty(groupChildren(id, areaName, locations), GROUP_KEY, std::string())
{
    records::clearDisplayName(*this);
}

AnalysisGroup::AnalysisGroup(const GroupProperty& group)
    : GroupProperty(groupChildrenFromGroup(group), GROUP_KEY, std::string())
{
    records::clearDisplayName(*this);
}

AnalysisGroup::AnalysisGroup(const AnalysisGroup& other) = default;

// A move copies the group, as a copy does: the moved-from record stays whole.
AnalysisGroup::AnalysisGroup(AnalysisGroup&& other) : GroupProperty(other) {}

AnalysisGroup& AnalysisGroup::operator=(const AnalysisGroup& other)
{
    records::assignRecord(*this, other);
    return *this;
}

AnalysisGroup& AnalysisGroup::operator=(AnalysisGroup&& other)
{
    records::assignRecord(*this, other);
    return *this;
}

AnalysisGroup::~AnalysisGroup() = default;

NumericProperty<int>& AnalysisGroup::id()
{
    return records::childOf<IntChild>(*this, ID_KEY);
}

const NumericProperty<int>& AnalysisGroup::id() const
{
    return records::childOf<IntChild>(*this, ID_KEY);
}

SimpleProperty<std::string>& AnalysisGroup::areaName()
{
    return records::childOf<StringChild>(*this, AREA_NAME_KEY);
}

const SimpleProperty<std::string>& AnalysisGroup::areaName() const
{
    return records::childOf<StringChild>(*this, AREA_NAME_KEY);
}

LocationList& AnalysisGroup::locations()
{
    return records::childOf<LocationList>(*this, LocationList::prop_key());
}

const LocationList& AnalysisGroup::locations() const
{
    return records::childOf<LocationList>(*this, LocationList::prop_key());
}

const std::string& AnalysisGroup::prop_key()
{
    return GROUP_KEY;
}

std::shared_ptr<Property> AnalysisGroup::clone() const
{
    return std::make_shared<AnalysisGroup>(*this);
}

// ---- AnalysisGroupList --------------------------------------------------------------------

AnalysisGroupList::AnalysisGroupList() : AnalysisGroupList(std::vector<AnalysisGroup>()) {}

AnalysisGroupList::AnalysisGroupList(const std::vector<AnalysisGroup>& groups)
    : ListProperty<AnalysisGroup>(groups, LIST_KEY, std::string())
{
    records::clearDisplayName(*this);
}

AnalysisGroupList::AnalysisGroupList(const AnalysisGroup& group) : AnalysisGroupList(single(group)) {}

AnalysisGroupList::AnalysisGroupList(AnalysisGroup&& group) : AnalysisGroupList(single(group)) {}

AnalysisGroupList::AnalysisGroupList(const GroupProperty& group) : ListProperty<AnalysisGroup>(group) {}

AnalysisGroupList::AnalysisGroupList(const AnalysisGroupList& other) = default;

AnalysisGroupList::AnalysisGroupList(AnalysisGroupList&& other) : ListProperty<AnalysisGroup>(other) {}

AnalysisGroupList& AnalysisGroupList::operator=(const AnalysisGroupList& other)
{
    ListProperty<AnalysisGroup>::operator=(other);
    return *this;
}

AnalysisGroupList& AnalysisGroupList::operator=(AnalysisGroupList&& other)
{
    ListProperty<AnalysisGroup>::operator=(other);
    return *this;
}

AnalysisGroupList::~AnalysisGroupList() = default;

const std::string& AnalysisGroupList::prop_key()
{
    return LIST_KEY;
}

std::shared_ptr<Property> AnalysisGroupList::clone() const
{
    return std::make_shared<AnalysisGroupList>(*this);
}

} // namespace zv::kelvo_analytics
