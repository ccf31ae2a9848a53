#include "kelvo_analytics/InitialParameter.h"

#include "ListElements.h"
#include "UnlabelledProperty.h"

namespace zv::kelvo_analytics {

using property::Int64Property;
using property::StringProperty;

const StringProperty& stringListElement()
{
    static const StringProperty element{Unlabelled<StringProperty>("value", std::string())};
    return element;
}

const Int64Property& intListElement()
{
    static const Int64Property element{Unlabelled<Int64Property>("value", std::int64_t{0})};
    return element;
}

namespace {

using StringList = InitialParameter::StringList;
using IntList = InitialParameter::IntList;

class InitialParameterImpl : public property::GroupPropertyImpl<StringProperty, StringProperty, StringList, IntList>
{
public:
    InitialParameterImpl() : GroupPropertyImpl(&name, &displayName, &values, &estimated) {}

    std::unique_ptr<property::GroupPropertyBaseImpl> clone() const override
    {
        auto copy = std::make_unique<InitialParameterImpl>();
        copy->assign(*this);
        return copy;
    }

    StringProperty name{Unlabelled<StringProperty>("name", std::string())};
    StringProperty displayName{Unlabelled<StringProperty>("display_name", std::string())};
    StringList values{"values", "Values", stringListElement()};
    IntList estimated{"estimated", "Estimated", intListElement()};
};

} // namespace

InitialParameter::InitialParameter()
    : GroupPropertyInterface(std::make_unique<InitialParameterImpl>(), "segmentation_group_parameter", "")
{
    displayNameRef().clear();
}

InitialParameter::InitialParameter(const std::string& name, const std::string& displayName,
                                   const std::vector<std::string>& values, const std::vector<std::int32_t>& estimated)
    : InitialParameter()
{
    this->name() = name;
    this->displayName() = displayName;
    this->values().resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        this->values()[i] = values[i];
    this->estimated().resize(estimated.size());
    for (std::size_t i = 0; i < estimated.size(); ++i)
        this->estimated()[i] = std::int64_t{estimated[i]};
}

InitialParameter::InitialParameter(const InitialParameter& other) = default;

InitialParameter& InitialParameter::operator=(const InitialParameter& other)
{
    if (this != &other)
        GroupPropertyInterface::operator=(other);
    return *this;
}

InitialParameter::~InitialParameter() = default;

StringProperty& InitialParameter::name()
{
    return static_cast<StringProperty&>(at(0));
}

const StringProperty& InitialParameter::name() const
{
    return static_cast<const StringProperty&>(at(0));
}

StringProperty& InitialParameter::displayName()
{
    return static_cast<StringProperty&>(at(1));
}

const StringProperty& InitialParameter::displayName() const
{
    return static_cast<const StringProperty&>(at(1));
}

StringList& InitialParameter::values()
{
    return static_cast<StringList&>(at(2));
}

const StringList& InitialParameter::values() const
{
    return static_cast<const StringList&>(at(2));
}

IntList& InitialParameter::estimated()
{
    return static_cast<IntList&>(at(3));
}

const IntList& InitialParameter::estimated() const
{
    return static_cast<const IntList&>(at(3));
}

std::string valueAtOrEmpty(const StringList& list, std::size_t index)
{
    if (list.size() == 0)
        return {};
    return list.at(index).value();
}

} // namespace zv::kelvo_analytics
