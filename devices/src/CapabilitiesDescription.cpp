#include "devices/CapabilitiesDescription.h"

#include "CapabilitiesKeys.h"

#include <properties/ChildAccess.h>

namespace zv::devices {

namespace {

using StringProperty = SimpleProperty<std::string>;
using BoolProperty = SimpleProperty<bool>;
using Available = CapabilitiesDescription::AvailableFluoModuleConfigurations;

/// Property names derive a display name when given none; this record keeps them empty.
template <typename P, typename... Args>
std::shared_ptr<P> makeChild(Args&&... args)
{
    auto child = std::make_shared<P>(std::forward<Args>(args)...);
    child->setDisplayName(std::string());
    return child;
}

GroupProperty::Children makeChildren(const std::string& model, bool isDeviceCompatible, bool hasMorvaneConnected,
                                     bool hasFluoModuleConnected, const Available& availableFluoFilters,
                                     const std::string& selectedFluoFilterConfiguration,
                                     bool hasMotorisedStageConnected)
{
    return {
        makeChild<StringProperty>(model, keys::MODEL, std::string()),
        makeChild<BoolProperty>(isDeviceCompatible, keys::IS_DEVICE_COMPATIBLE, std::string()),
        makeChild<BoolProperty>(hasMorvaneConnected, keys::HAS_MORVANE_CONNECTED, std::string()),
        makeChild<BoolProperty>(hasFluoModuleConnected, keys::HAS_FLUO_MODULE_CONNECTED, std::string()),
        availableFluoFilters.clone(),
        makeChild<StringProperty>(selectedFluoFilterConfiguration, keys::SELECTED_FLUO_FILTER_CONFIGURATION,
                                  std::string()),
        makeChild<BoolProperty>(hasMotorisedStageConnected, keys::HAS_MOTORISED_STAGE_CONNECTED, std::string()),
    };
}

GroupProperty::Children cloneChildren(const GroupProperty::Children& children)
{
    GroupProperty::Children clones;
    clones.reserve(children.size());
    for (const auto& child : children)
        clones.push_back(child->clone());
    return clones;
}

CapabilitiesDescription fromStored(const GroupProperty& group)
{
    // The reading order decides which missing child is reported first.
    const bool hasStage = childAs<BoolProperty>(group, keys::HAS_MOTORISED_STAGE_CONNECTED).value();
    const std::string selected = childAs<StringProperty>(group, keys::SELECTED_FLUO_FILTER_CONFIGURATION).value();
    const Available available = readChild<Available>(group, keys::AVAILABLE_FLUO_FILTER);
    const bool hasFluo = childAs<BoolProperty>(group, keys::HAS_FLUO_MODULE_CONNECTED).value();
    const bool hasMorvane = childAs<BoolProperty>(group, keys::HAS_MORVANE_CONNECTED).value();
    const bool compatible = childAs<BoolProperty>(group, keys::IS_DEVICE_COMPATIBLE).value();
    const std::string model = childAs<StringProperty>(group, keys::MODEL).value();
    return CapabilitiesDescription(model, compatible, hasMorvane, hasFluo, available, selected, hasStage);
}

} // namespace

Available::AvailableFluoModuleConfigurations()
    : AvailableFluoModuleConfigurations(std::vector<FluoModuleConfiguration>())
{
}

Available::AvailableFluoModuleConfigurations(const std::vector<FluoModuleConfiguration>& configurations)
    : ListProperty<FluoModuleConfiguration>(configurations, keys::AVAILABLE_FLUO_FILTER, std::string())
{
    setDisplayName(std::string());
}

Available::AvailableFluoModuleConfigurations(const GroupProperty& group) : ListProperty<FluoModuleConfiguration>(group)
{
}

Available::AvailableFluoModuleConfigurations(const AvailableFluoModuleConfigurations& other) = default;

Available& Available::operator=(const AvailableFluoModuleConfigurations& other)
{
    ListProperty<FluoModuleConfiguration>::operator=(other);
    return *this;
}

Available::~AvailableFluoModuleConfigurations() = default;

const std::string& Available::prop_key()
{
    return keys::AVAILABLE_FLUO_FILTER;
}

std::shared_ptr<Property> Available::clone() const
{
    return std::make_shared<AvailableFluoModuleConfigurations>(*this);
}

CapabilitiesDescription::CapabilitiesDescription(const std::string& model, bool isDeviceCompatible,
                                                 bool hasMorvaneConnected, bool hasFluoModuleConnected,
                                                 const AvailableFluoModuleConfigurations& availableFluoFilters,
                                                 const std::string& selectedFluoFilterConfiguration,
                                                 bool hasMotorisedStageConnected)
    : GroupProperty(makeChildren(model, isDeviceCompatible, hasMorvaneConnected, hasFluoModuleConnected,
                                 availableFluoFilters, selectedFluoFilterConfiguration, hasMotorisedStageConnected),
                    keys::CAPABILITIES, std::string())
{
    setDisplayName(std::string());
}

CapabilitiesDescription::CapabilitiesDescription(const GroupProperty& group)
    : CapabilitiesDescription(fromStored(group))
{
}

CapabilitiesDescription::CapabilitiesDescription()
    : CapabilitiesDescription(std::string(), true, false, false, AvailableFluoModuleConfigurations(), std::string(),
                              false)
{
}

CapabilitiesDescription::CapabilitiesDescription(const CapabilitiesDescription& other) = default;

CapabilitiesDescription& CapabilitiesDescription::operator=(const CapabilitiesDescription& other)
{
    // Clones, not the other's child objects: two records never change together.
    if (this != &other)
        GroupProperty::setValue(cloneChildren(other.value()));
    return *this;
}

CapabilitiesDescription::~CapabilitiesDescription() = default;

const std::string& CapabilitiesDescription::prop_key()
{
    return keys::CAPABILITIES;
}

#define ZV_CAPABILITY_ACCESSOR(Type, accessor, key)                                                                    \
    Type& CapabilitiesDescription::accessor()                                                                          \
    {                                                                                                                  \
        return dynamic_cast<Type&>(*at(key));                                                                          \
    }                                                                                                                  \
    const Type& CapabilitiesDescription::accessor() const                                                              \
    {                                                                                                                  \
        return dynamic_cast<const Type&>(*at(key));                                                                    \
    }

ZV_CAPABILITY_ACCESSOR(SimpleProperty<std::string>, model, keys::MODEL)
ZV_CAPABILITY_ACCESSOR(SimpleProperty<bool>, isDeviceCompatible, keys::IS_DEVICE_COMPATIBLE)
ZV_CAPABILITY_ACCESSOR(SimpleProperty<bool>, hasMorvaneConnected, keys::HAS_MORVANE_CONNECTED)
ZV_CAPABILITY_ACCESSOR(SimpleProperty<bool>, hasFluoModuleConnected, keys::HAS_FLUO_MODULE_CONNECTED)
ZV_CAPABILITY_ACCESSOR(CapabilitiesDescription::AvailableFluoModuleConfigurations, availableFluoFilters,
                       keys::AVAILABLE_FLUO_FILTER)
ZV_CAPABILITY_ACCESSOR(SimpleProperty<std::string>, selectedFluoFilterConfiguration,
                       keys::SELECTED_FLUO_FILTER_CONFIGURATION)
ZV_CAPABILITY_ACCESSOR(SimpleProperty<bool>, hasMotorisedStageConnected, keys::HAS_MOTORISED_STAGE_CONNECTED)

#undef ZV_CAPABILITY_ACCESSOR

std::shared_ptr<Property> CapabilitiesDescription::clone() const
{
    return std::make_shared<CapabilitiesDescription>(*this);
}

} // namespace zv::devices
