#include "kelvo_analytics/protocols/ProtocolRunParameter.h"

#include "UnlabelledProperty.h"
#include "kelvo_analytics/LogAndThrow.h"

#include <zvtools/Exception.h>

namespace zv::kelvo_analytics::protocols {

namespace {

using property::StringProperty;

class ProtocolRunParameterImpl : public property::GroupPropertyImpl<StringProperty, StringProperty, StringProperty>
{
public:
    ProtocolRunParameterImpl() : GroupPropertyImpl(&displayName, &name, &value) {}

    std::unique_ptr<property::GroupPropertyBaseImpl> clone() const override
    {
        auto copy = std::make_unique<ProtocolRunParameterImpl>();
        copy->assign(*this);
        return copy;
    }

    const property::Property& at(std::size_t index) const override
    {
        checkIndex(index);
        return GroupPropertyImpl::at(index);
    }

    property::Property& at(std::size_t index) override
    {
        checkIndex(index);
        return GroupPropertyImpl::at(index);
    }

    StringProperty displayName{Unlabelled<StringProperty>("param_display_name", std::string())};
    StringProperty name{Unlabelled<StringProperty>("param_name", std::string())};
    StringProperty value{Unlabelled<StringProperty>("param_value", std::string())};

private:
    static void checkIndex(std::size_t index)
    {
        if (index >= 3)
            logAndThrow<zv::OutOfRange>(ZV_HERE, "Invalid index");
    }
};

} // namespace

ProtocolRunParameter::ProtocolRunParameter(const std::string& displayName, const std::string& name,
                                           const std::string& value)
    : GroupPropertyInterface(std::make_unique<ProtocolRunParameterImpl>(), "run_parameter", "")
{
    displayNameRef().clear();
    paramDisplayName() = displayName;
    paramName() = name;
    paramValue() = value;
}

ProtocolRunParameter::ProtocolRunParameter(const ProtocolRunParameter& other) = default;

ProtocolRunParameter& ProtocolRunParameter::operator=(const ProtocolRunParameter& other)
{
    if (this != &other)
        GroupPropertyInterface::operator=(other);
    return *this;
}

ProtocolRunParameter::~ProtocolRunParameter() = default;

StringProperty& ProtocolRunParameter::paramDisplayName()
{
    return static_cast<StringProperty&>(at(0));
}

const StringProperty& ProtocolRunParameter::paramDisplayName() const
{
    return static_cast<const StringProperty&>(at(0));
}

StringProperty& ProtocolRunParameter::paramName()
{
    return static_cast<StringProperty&>(at(1));
}

const StringProperty& ProtocolRunParameter::paramName() const
{
    return static_cast<const StringProperty&>(at(1));
}

StringProperty& ProtocolRunParameter::paramValue()
{
    return static_cast<StringProperty&>(at(2));
}

const StringProperty& ProtocolRunParameter::paramValue() const
{
    return static_cast<const StringProperty&>(at(2));
}

} // namespace zv::kelvo_analytics::protocols
