#pragma once

// One user parameter of a protocol step: it reaches the step's command line as "--user_param",
// its name and its value.

#include <propstore/SimpleProperty.h>
#include <propstore/detail/GroupPropertyInterface.h>

#include <string>

namespace zv::kelvo_analytics::protocols {

/// "run_parameter": children "param_display_name", "param_name", "param_value" (texts), in
/// this order; any other child index fails with zv::OutOfRange "Invalid index".
class ProtocolRunParameter : public property::GroupPropertyInterface<ProtocolRunParameter>
{
public:
    ProtocolRunParameter(const std::string& displayName, const std::string& name, const std::string& value);
    ProtocolRunParameter(const ProtocolRunParameter& other);
    /// Values only: name and display name of the target stay.
    ProtocolRunParameter& operator=(const ProtocolRunParameter& other);
    ~ProtocolRunParameter() override;

    property::StringProperty& paramDisplayName();
    const property::StringProperty& paramDisplayName() const;
    property::StringProperty& paramName();
    const property::StringProperty& paramName() const;
    property::StringProperty& paramValue();
    const property::StringProperty& paramValue() const;
};

} // namespace zv::kelvo_analytics::protocols
