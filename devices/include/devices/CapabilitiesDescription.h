#pragma once

#include <devices/FluoModuleConfiguration.h>

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/SimpleProperty.h>

#include <QMetaType>

#include <memory>
#include <string>
#include <vector>

namespace zv::devices {

/// What is connected and usable, as the microscope tells the layers above it. A group named
/// "capabilities" with exactly seven children, always in this order: "model",
/// "is_device_compatible", "has_morvane_connected", "has_fluo_module_connected",
/// "available_fluo_filter", "selected_fluo_filter_configuration", "has_motorised_stage_connected".
/// A plain value: one thread at a time, crosses threads by copy.
class CapabilitiesDescription : public GroupProperty
{
public:
    /// The fluorescence module's filter configurations, in the order given.
    class AvailableFluoModuleConfigurations : public ListProperty<FluoModuleConfiguration>
    {
    public:
        AvailableFluoModuleConfigurations();
        explicit AvailableFluoModuleConfigurations(const std::vector<FluoModuleConfiguration>& configurations);
        explicit AvailableFluoModuleConfigurations(const GroupProperty& group);
        AvailableFluoModuleConfigurations(const AvailableFluoModuleConfigurations& other);
        AvailableFluoModuleConfigurations& operator=(const AvailableFluoModuleConfigurations& other);
        ~AvailableFluoModuleConfigurations() override;

        static const std::string& prop_key();

        std::shared_ptr<Property> clone() const override;
    };

    /// The list is cloned: the record never shares it with the caller.
    CapabilitiesDescription(const std::string& model, bool isDeviceCompatible, bool hasMorvaneConnected,
                            bool hasFluoModuleConnected, const AvailableFluoModuleConfigurations& availableFluoFilters,
                            const std::string& selectedFluoFilterConfiguration, bool hasMotorisedStageConnected);
    /// Reads a stored record: children are found by name, whatever their order, and the result
    /// always has the seven children in the order above. A missing child or one of another type
    /// throws zv::ValidationError naming it.
    explicit CapabilitiesDescription(const GroupProperty& group);
    CapabilitiesDescription(const CapabilitiesDescription& other);
    /// Takes clones of the other's children.
    CapabilitiesDescription& operator=(const CapabilitiesDescription& other);
    ~CapabilitiesDescription() override;

    static const std::string& prop_key();

    SimpleProperty<std::string>& model();
    const SimpleProperty<std::string>& model() const;
    SimpleProperty<bool>& isDeviceCompatible();
    const SimpleProperty<bool>& isDeviceCompatible() const;
    SimpleProperty<bool>& hasMorvaneConnected();
    const SimpleProperty<bool>& hasMorvaneConnected() const;
    SimpleProperty<bool>& hasFluoModuleConnected();
    const SimpleProperty<bool>& hasFluoModuleConnected() const;
    AvailableFluoModuleConfigurations& availableFluoFilters();
    const AvailableFluoModuleConfigurations& availableFluoFilters() const;
    SimpleProperty<std::string>& selectedFluoFilterConfiguration();
    const SimpleProperty<std::string>& selectedFluoFilterConfiguration() const;
    SimpleProperty<bool>& hasMotorisedStageConnected();
    const SimpleProperty<bool>& hasMotorisedStageConnected() const;

    std::shared_ptr<Property> clone() const override;

private:
    /// Model "", compatible, nothing connected, no configuration, no selection. Callers build
    /// their records, fallbacks included, with the full constructor.
    CapabilitiesDescription();
};

} // namespace zv::devices

Q_DECLARE_METATYPE(zv::devices::CapabilitiesDescription)
