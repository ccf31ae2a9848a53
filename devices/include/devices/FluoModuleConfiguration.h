#pragma once

#include <definitions/fluo/FluoChannel.h>
#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/SimpleProperty.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::devices {

/// One filter configuration of the fluorescence module. The group is named after the
/// configuration itself, so the name must obey the property name rule (a ValidationError
/// otherwise). Children, in order: "config_name" and "fluo_filters", the list of its channels,
/// each element named and valued with the channel's stored name.
class FluoModuleConfiguration : public GroupProperty
{
public:
    using FilterList = ListProperty<SimpleProperty<std::string>>;

    FluoModuleConfiguration(const std::string& configName, const std::vector<FluoChannel>& channels);
    /// Reads a stored group; the channels go through zv::fluoChannelFromString.
    explicit FluoModuleConfiguration(const GroupProperty& group);
    FluoModuleConfiguration(const FluoModuleConfiguration& other);
    FluoModuleConfiguration& operator=(const FluoModuleConfiguration& other);
    ~FluoModuleConfiguration() override;

    SimpleProperty<std::string>& configName();
    const SimpleProperty<std::string>& configName() const;
    FilterList& fluoFilters();
    const FilterList& fluoFilters() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::devices
