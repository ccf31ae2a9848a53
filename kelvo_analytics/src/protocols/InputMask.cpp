#include "kelvo_analytics/protocols/InputMask.h"

#include "UnlabelledProperty.h"

namespace zv::kelvo_analytics::protocols {

namespace {

using property::PathProperty;

class InputMaskImpl : public property::GroupPropertyImpl<PathProperty>
{
public:
    InputMaskImpl() : GroupPropertyImpl(&path) {}

    std::unique_ptr<property::GroupPropertyBaseImpl> clone() const override
    {
        auto copy = std::make_unique<InputMaskImpl>();
        copy->assign(*this);
        return copy;
    }

    PathProperty path{Unlabelled<PathProperty>("path", boost::filesystem::path())};
};

} // namespace

InputMask::InputMask(const boost::filesystem::path& path, const std::string& name, const std::string& displayName)
    : GroupPropertyInterface(std::make_unique<InputMaskImpl>(), name, displayName)
{
    displayNameRef() = displayName;
    pathProperty() = path;
}

InputMask::InputMask(const InputMask& other) = default;

InputMask& InputMask::operator=(const InputMask& other)
{
    if (this != &other)
        GroupPropertyInterface::operator=(other);
    return *this;
}

InputMask::~InputMask() = default;

const boost::filesystem::path& InputMask::path() const
{
    return pathProperty().value();
}

PathProperty& InputMask::pathProperty()
{
    return static_cast<PathProperty&>(at(0));
}

const PathProperty& InputMask::pathProperty() const
{
    return static_cast<const PathProperty&>(at(0));
}

} // namespace zv::kelvo_analytics::protocols
