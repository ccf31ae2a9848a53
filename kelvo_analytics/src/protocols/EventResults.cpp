#include "kelvo_analytics/protocols/EventResults.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <properties/ChildAccess.h>
#include <properties/ListProperty.h>
#include <zvtools/JsonSerializer.h>

#include <QFile>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace zv::kelvo_analytics::protocols {

namespace {

using Seconds = Event::Seconds;

const std::string OCCURRENCE_KEY = "occurrence";
const std::string TEXT_KEY = "text";
const std::string LOCATION_KEY = "location";
const std::string POPULATION_KEY = "population";
const std::string TIMESTAMP_KEY = "timestamp";
const std::string COLOR_KEY = "color";

template <class T>
std::shared_ptr<Property> copyOf(const GroupProperty& group, const std::string& name)
{
    return childAs<T>(group, name).clone();
}

GroupProperty::Children childrenFrom(const GroupProperty& group)
{
    return {
        copyOf<NumericProperty<int>>(group, OCCURRENCE_KEY),    copyOf<SimpleProperty<std::string>>(group, TEXT_KEY),
        copyOf<NumericProperty<int>>(group, LOCATION_KEY),      copyOf<NumericProperty<int>>(group, POPULATION_KEY),
        copyOf<NumericProperty<Seconds>>(group, TIMESTAMP_KEY), copyOf<SimpleProperty<std::string>>(group, COLOR_KEY)};
}

} // namespace

// ---- Event --------------------------------------------------------------------------------

Event::Event(const GroupProperty& group) : GroupProperty(childrenFrom(group), group.name(), group.displayName()) {}

Event::Event(const Event& other) = default;

Event& Event::operator=(const Event& other)
{
    GroupProperty::operator=(other);
    return *this;
}

Event::~Event() = default;

#define ZV_EVENT_ACCESSOR(Type, name, key)                                                                             \
    const Type& Event::name() const                                                                                    \
    {                                                                                                                  \
        return dynamic_cast<const Type&>(*at(key));                                                                    \
    }

ZV_EVENT_ACCESSOR(NumericProperty<int>, occurrence, OCCURRENCE_KEY)
ZV_EVENT_ACCESSOR(SimpleProperty<std::string>, text, TEXT_KEY)
ZV_EVENT_ACCESSOR(NumericProperty<int>, location, LOCATION_KEY)
ZV_EVENT_ACCESSOR(NumericProperty<int>, population, POPULATION_KEY)
ZV_EVENT_ACCESSOR(NumericProperty<Seconds>, timestamp, TIMESTAMP_KEY)
ZV_EVENT_ACCESSOR(SimpleProperty<std::string>, color, COLOR_KEY)

#undef ZV_EVENT_ACCESSOR

std::shared_ptr<Property> Event::clone() const
{
    return std::make_shared<Event>(*this);
}

// ---- reading the file ---------------------------------------------------------------------

std::vector<storage::EventEntry> parseEventResults(const boost::filesystem::path& path, storage::ResultId result,
                                                   const LocationIdsByQuickId& locationIdsByQuickId)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        analyticsLog()->info("{}:{} No events file to parse", ZV_HERE);
        return {};
    }
    const QByteArray bytes = file.readAll();
    file.close();

    const std::shared_ptr<Property> root = byteArrayToProperty(bytes);
    const ListProperty<Event> events(dynamic_cast<const GroupProperty&>(*root));

    std::vector<storage::EventEntry> entries;
    entries.reserve(events.size());
    for (const Event& event : events) {
        std::optional<storage::EventTiming> timing;
        const double seconds = event.timestamp().value().count();
        if (!std::isnan(seconds))
            timing = storage::EventTiming{seconds, event.color().value()};
        const auto location = locationIdsByQuickId.find(event.location().value());
        if (location == locationIdsByQuickId.end())
            throw std::out_of_range("invalid map<K, T> key");
        entries.push_back({result, location->second, storage::PopulationId(event.population().value()),
                           event.occurrence().value(), event.text().value(), std::move(timing)});
    }
    return entries;
}

} // namespace zv::kelvo_analytics::protocols
