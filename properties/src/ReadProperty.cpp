/*
 * Rebuilds a property from stored data: the "type" string picks a factory from the registry, and
 * the factory passes the same reader to the constructor of the class. A class can be read back
 * only if its type name has an entry there.
 */
#include "ReadProperty.h"

#include "properties/GroupProperty.h"
#include "properties/NumericProperty.h"
#include "properties/SimpleProperty.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace zv {

namespace {

using ReadFunction = std::function<std::shared_ptr<Property>(const SerializationReader&)>;

// Hides the concrete class behind one function type, so that all factories fit in one map. T must
// derive from Property and have a constructor that takes the reader.
template <typename T>
ReadFunction getReadFunction()
{
    return [](const SerializationReader& reader) -> std::shared_ptr<Property> { return std::make_shared<T>(reader); };
}

// Filled while the library loads and never changed, so readers on any thread may use it.
const std::map<std::string, ReadFunction> registry = {
    {GROUP_TYPE_NAME, getReadFunction<GroupProperty>()},
    {INT_TYPE_NAME, getReadFunction<NumericProperty<int>>()},
    {FLOAT_TYPE_NAME, getReadFunction<NumericProperty<double>>()},
    {RI_TYPE_NAME, getReadFunction<NumericProperty<RIType>>()},
    {DISTANCE_TYPE_NAME, getReadFunction<NumericProperty<Distance>>()},
    {SPECTRAL_DISTANCE_TYPE_NAME, getReadFunction<NumericProperty<SpectralDistance>>()},
    {DURATION_TYPE_NAME, getReadFunction<NumericProperty<std::chrono::duration<double>>>()},
    {DATE_TYPE_NAME, getReadFunction<NumericProperty<boost::local_time::local_date_time>>()},
    {STRING_TYPE_NAME, getReadFunction<SimpleProperty<std::string>>()},
    {BOOL_TYPE_NAME, getReadFunction<SimpleProperty<bool>>()},
};

} // namespace

std::shared_ptr<Property> readProperty(const SerializationReader& reader)
{
    try {
        const auto entry = registry.find(reader.readString("type"));
        if (entry == registry.end())
            throw std::out_of_range("invalid map<K, T> key");
        return entry->second(reader);
    } catch (const std::out_of_range&) {
        // A ValidationError thrown while building is a std::runtime_error, not a
        // std::out_of_range, so it passes by this handler with its own message.
        throw ValidationError("Property can't be deserialized: invalid data.");
    }
}

} // namespace zv
