/*
 * Saves, loads and prints a list of child properties that takes its length from the store on
 * reading. Children and stored elements are paired by index, so their order is what links them.
 */
#include "propstore/ListProperty.h"

#include "propstore/IKeyValueStore.h"
#include "ChildStores.h"

#include <logging/Logger.h>

namespace zv::property {

ListProperty::ListProperty(const std::string& name, const std::string& displayName) : Property(name, displayName) {}

ListProperty::ListProperty(const ListProperty& other) = default;
ListProperty::~ListProperty() = default;

const std::string& ListProperty::type() const
{
    static const std::string name = "group";
    return name;
}

std::ostream& ListProperty::str(std::ostream& os) const
{
    Property::str(os) << "=" << type() << "[";
    for (std::size_t i = 0; i < size(); ++i) {
        if (i != 0)
            os << ",";
        (*this)[i].str(os);
    }
    return os << "]";
}

bool ListProperty::serialise(IKeyValueStore& store) const
{
    bool result = Property::serialise(store);
    // Always written, so that an empty list reads back as empty rather than missing.
    store.resizeList(size());
    // A false result from the base step is passed on, so the walk then writes no child and gives
    // false.
    return detail::forEachChildStore(*this, store, "list", result,
                                     [](auto& child, auto& element) { return child.serialise(element); });
}

bool ListProperty::deserialise(const IKeyValueStore& store)
{
    bool result = Property::deserialise(store);
    // Resized before the walk, so that each stored element has a child: 3 stored elements give 3
    // children, whatever the list held before.
    resize(store.listSize());
    return detail::forEachChildStore(*this, store, "list", result,
                                     [](auto& child, auto& element) { return child.deserialise(element); });
}

} // namespace zv::property
