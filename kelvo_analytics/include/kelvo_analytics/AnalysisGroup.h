#pragma once

// A user group of wells as the engine exchanges it with its callers: its number, the name of its
// area and its locations, and the list of them. First-generation property records, written and
// read back in the property JSON form.

#include <definitions/stage/LocationList.h>
#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::kelvo_analytics {

/// "analysis_group": "id", "area_name", "locations". Every record made, from values or from a
/// group of any name, is named "analysis_group" with an empty display name.
class AnalysisGroup : public GroupProperty
{
public:
    AnalysisGroup(int id, const std::string& areaName, const LocationList& locations);
    /// "id" and "area_name" required; "locations" optional (an empty list when absent).
    /// ValidationError at the first missing or mistyped child.
    explicit AnalysisGroup(const GroupProperty& group);
    AnalysisGroup(const AnalysisGroup& other);
    AnalysisGroup(AnalysisGroup&& other);
    /// The other's display name and copies of its children; the name stays.
    AnalysisGroup& operator=(const AnalysisGroup& other);
    AnalysisGroup& operator=(AnalysisGroup&& other);
    ~AnalysisGroup() override;

    NumericProperty<int>& id();
    const NumericProperty<int>& id() const;
    SimpleProperty<std::string>& areaName();
    const SimpleProperty<std::string>& areaName() const;
    LocationList& locations();
    const LocationList& locations() const;

    static const std::string& prop_key();

    std::shared_ptr<Property> clone() const override;
};

/// "analysis_groups": the elements are clones of what is given.
class AnalysisGroupList : public ListProperty<AnalysisGroup>
{
public:
    AnalysisGroupList();
    explicit AnalysisGroupList(const std::vector<AnalysisGroup>& groups);
    explicit AnalysisGroupList(const AnalysisGroup& group);
    explicit AnalysisGroupList(AnalysisGroup&& group);
    /// Every child must be a group that reads as an AnalysisGroup; the list takes the group's
    /// name and display name.
    explicit AnalysisGroupList(const GroupProperty& group);
    AnalysisGroupList(const AnalysisGroupList& other);
    AnalysisGroupList(AnalysisGroupList&& other);
    /// Clones of the other's elements; the names stay.
    AnalysisGroupList& operator=(const AnalysisGroupList& other);
    AnalysisGroupList& operator=(AnalysisGroupList&& other);
    ~AnalysisGroupList() override;

    static const std::string& prop_key();

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::kelvo_analytics
