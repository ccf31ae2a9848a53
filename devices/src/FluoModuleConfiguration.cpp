/*
 * Stores a fluorescence module's configuration as a property group with two children: the
 * configuration name and a list of filter names. Building from channels turns them into text
 * properties, and building from a stored group parses that text back to channels and then goes
 * through the same constructor. Both routes therefore give the same child layout, which the
 * accessors rely on when they look children up by key.
 */
#include "devices/FluoModuleConfiguration.h"

#include "CapabilitiesKeys.h"

#include <properties/ChildAccess.h>

namespace zv::devices {

namespace {

using StringProperty = SimpleProperty<std::string>;

/// Property names derive a display name when given none; these records keep theirs empty.
template <typename P>
std::shared_ptr<P> withoutDisplayName(std::shared_ptr<P> property)
{
    property->setDisplayName(std::string());
    return property;
}

// Keeps the order and any duplicates of the channels, one text property per channel. The channel's
// text serves as both value and property name, so fromStored can rebuild the channel from the
// value alone. No channels gives an empty list, not a missing child.
std::shared_ptr<FluoModuleConfiguration::FilterList> makeFilters(const std::vector<FluoChannel>& channels)
{
    std::vector<StringProperty> filters;
    filters.reserve(channels.size());
    for (const FluoChannel& channel : channels) {
        const std::string text = fluoChannelToString(channel);
        StringProperty filter(text, text, std::string());
        filter.setDisplayName(std::string());
        filters.push_back(filter);
    }
    return withoutDisplayName(
        std::make_shared<FluoModuleConfiguration::FilterList>(filters, keys::FLUO_FILTERS, std::string()));
}

GroupProperty::Children makeChildren(const std::string& configName, const std::vector<FluoChannel>& channels)
{
    return {withoutDisplayName(std::make_shared<StringProperty>(configName, keys::CONFIG_NAME, std::string())),
            makeFilters(channels)};
}

// Reads the filters back through fluoChannelFromString, the inverse step of makeFilters, so the
// two conversions must stay in agreement.
FluoModuleConfiguration fromStored(const GroupProperty& group)
{
    const auto filters = readChild<FluoModuleConfiguration::FilterList>(group, keys::FLUO_FILTERS);
    std::vector<FluoChannel> channels;
    channels.reserve(filters.size());
    for (const StringProperty& filter : filters)
        channels.push_back(fluoChannelFromString(filter.value()));
    const std::string configName = childAs<StringProperty>(group, keys::CONFIG_NAME).value();
    return FluoModuleConfiguration(configName, channels);
}

} // namespace

// The name is stored twice, as the value of the CONFIG_NAME child and as this group's own name.
// The mutable configName() reaches the child, and fromStored reads the child too.
FluoModuleConfiguration::FluoModuleConfiguration(const std::string& configName,
                                                 const std::vector<FluoChannel>& channels)
    : GroupProperty(makeChildren(configName, channels), configName, std::string())
{
    setDisplayName(std::string());
}

FluoModuleConfiguration::FluoModuleConfiguration(const GroupProperty& group)
    : FluoModuleConfiguration(fromStored(group))
{
}

FluoModuleConfiguration::FluoModuleConfiguration(const FluoModuleConfiguration& other) = default;

FluoModuleConfiguration& FluoModuleConfiguration::operator=(const FluoModuleConfiguration& other) = default;

FluoModuleConfiguration::~FluoModuleConfiguration() = default;

SimpleProperty<std::string>& FluoModuleConfiguration::configName()
{
    // Casting to a reference means a child of another type throws std::bad_cast instead of
    // yielding null.
    return dynamic_cast<StringProperty&>(*at(keys::CONFIG_NAME));
}

const SimpleProperty<std::string>& FluoModuleConfiguration::configName() const
{
    return dynamic_cast<const StringProperty&>(*at(keys::CONFIG_NAME));
}

FluoModuleConfiguration::FilterList& FluoModuleConfiguration::fluoFilters()
{
    return dynamic_cast<FilterList&>(*at(keys::FLUO_FILTERS));
}

const FluoModuleConfiguration::FilterList& FluoModuleConfiguration::fluoFilters() const
{
    return dynamic_cast<const FilterList&>(*at(keys::FLUO_FILTERS));
}

// Copies through the concrete class, so a caller holding a Property pointer gets a
// FluoModuleConfiguration back.
std::shared_ptr<Property> FluoModuleConfiguration::clone() const
{
    return std::make_shared<FluoModuleConfiguration>(*this);
}

} // namespace zv::devices
