#include "kelvo_analytics/protocols/InputMip.h"

#include "UnlabelledProperty.h"

#include <propstore/IKeyValueStore.h>

#include <limits>

namespace zv::kelvo_analytics::protocols {

namespace {

using property::DoubleProperty;
using property::DurationProperty;
using property::Int64Property;
using property::PathProperty;

using Seconds = std::chrono::duration<double>;

const Seconds UNKNOWN_TIME{std::numeric_limits<double>::quiet_NaN()};
constexpr std::int64_t LOCATION_LIMIT = std::numeric_limits<std::int64_t>::max();

class InputMipImpl : public property::GroupPropertyImpl<PathProperty, DoubleProperty, DurationProperty, Int64Property>
{
public:
    InputMipImpl() : GroupPropertyImpl(&path, &stdev, &time, &locationId) {}

    std::unique_ptr<property::GroupPropertyBaseImpl> clone() const override
    {
        auto copy = std::make_unique<InputMipImpl>();
        copy->assign(*this);
        return copy;
    }

    PathProperty path{Unlabelled<PathProperty>("path", boost::filesystem::path())};
    DoubleProperty stdev{Unlabelled<DoubleProperty>("stdev", 0.0)};
    DurationProperty time{Unlabelled<DurationProperty>("time", UNKNOWN_TIME)};
    Int64Property locationId{Unlabelled<Int64Property>("location_id", 0, -LOCATION_LIMIT, LOCATION_LIMIT)};
};

} // namespace

InputMip::InputMip(const boost::filesystem::path& path, double stdev, const std::string& name,
                   const std::string& displayName)
    : GroupPropertyInterface(std::make_unique<InputMipImpl>(), name, displayName)
{
    displayNameRef() = displayName;
    pathProperty() = path;
    this->stdev() = stdev;
}

InputMip::InputMip(const boost::filesystem::path& path, double stdev, std::chrono::duration<double> time,
                   std::int64_t locationId, const std::string& name, const std::string& displayName)
    : InputMip(path, stdev, name, displayName)
{
    this->time() = time;
    this->locationId() = locationId;
    versionRef() = 1;
}

InputMip::InputMip(const InputMip& other) = default;

InputMip& InputMip::operator=(const InputMip& other)
{
    if (this != &other)
        GroupPropertyInterface::operator=(other);
    return *this;
}

InputMip::~InputMip() = default;

const boost::filesystem::path& InputMip::path() const
{
    return pathProperty().value();
}

PathProperty& InputMip::pathProperty()
{
    return static_cast<PathProperty&>(at(0));
}

const PathProperty& InputMip::pathProperty() const
{
    return static_cast<const PathProperty&>(at(0));
}

DoubleProperty& InputMip::stdev()
{
    return static_cast<DoubleProperty&>(at(1));
}

const DoubleProperty& InputMip::stdev() const
{
    return static_cast<const DoubleProperty&>(at(1));
}

DurationProperty& InputMip::time()
{
    return static_cast<DurationProperty&>(at(2));
}

const DurationProperty& InputMip::time() const
{
    return static_cast<const DurationProperty&>(at(2));
}

Int64Property& InputMip::locationId()
{
    return static_cast<Int64Property&>(at(3));
}

const Int64Property& InputMip::locationId() const
{
    return static_cast<const Int64Property&>(at(3));
}

bool InputMip::serialise(IKeyValueStore& store) const
{
    if (version() >= 1)
        return GroupProperty::serialise(store);
    // The legacy form: no version, and only the two children older protocols know.
    if (!Property::serialise(store))
        return false;
    store.resizeList(2);
    auto pathStore = store.listItem(0);
    auto stdevStore = store.listItem(1);
    if (!pathStore || !stdevStore)
        return false;
    return pathProperty().serialise(*pathStore) && stdev().serialise(*stdevStore);
}

bool InputMip::deserialise(const IKeyValueStore& store)
{
    store.getInt64Or("version", versionRef(), 0);
    if (version() >= 1)
        return GroupProperty::deserialise(store);
    bool result = Property::deserialise(store);
    for (std::size_t i = 0; i < store.listSize(); ++i) {
        const auto child = store.listItem(i);
        std::string childName;
        if (!child || !child->getString("name", childName))
            continue;
        if (childName == "path")
            result = pathProperty().deserialise(*child) && result;
        else if (childName == "stdev")
            result = stdev().deserialise(*child) && result;
    }
    time() = UNKNOWN_TIME;
    locationId() = 0;
    return result;
}

} // namespace zv::kelvo_analytics::protocols
