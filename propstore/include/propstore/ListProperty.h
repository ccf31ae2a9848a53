#pragma once

// A list of records of one kind, written as the elements of the "value" list (always present,
// empty for an empty list). Its type name is "group", as readers expect. The typed list is
// ListPropertyOf<T> (propstore/detail/ListPropertyOf.h).

#include <propstore/Property.h>

#include <cstddef>
#include <string>

namespace zv::property {

class ListProperty : public Property
{
public:
    ListProperty(const std::string& name, const std::string& displayName);
    ListProperty(const ListProperty& other);
    ~ListProperty() override;

    const std::string& type() const override;
    std::ostream& str(std::ostream& os) const override;
    using Property::str;
    bool deserialise(const IKeyValueStore& store) override;
    bool serialise(IKeyValueStore& store) const override;

    virtual std::size_t size() const = 0;
    /// Drops elements from the end or appends copies of the prototype.
    virtual void resize(std::size_t size) = 0;
    /// Range-checked: std::out_of_range past the end.
    virtual const Property& at(std::size_t index) const = 0;
    virtual Property& at(std::size_t index) = 0;
    virtual const Property& operator[](std::size_t index) const = 0;
    virtual Property& operator[](std::size_t index) = 0;
};

} // namespace zv::property
