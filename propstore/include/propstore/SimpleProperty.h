#pragma once

// Text, flag and file-path properties of the second generation.

#include <propstore/Property.h>

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv::property {

/// The library builds exactly the instances std::string, bool and boost::filesystem::path.
template <class T>
class SimpleProperty : public Property
{
public:
    using value_type = T;

    SimpleProperty(const std::string& name, const T& value, const std::string& displayName = {});
    /// The other's value under a new name; an empty display name takes the other's.
    SimpleProperty(const std::string& name, const SimpleProperty& other, const std::string& displayName = {});
    SimpleProperty(const SimpleProperty& other);
    SimpleProperty(SimpleProperty&& other) noexcept;
    ~SimpleProperty() override;

    /// Takes the value only: the target keeps its name and display name.
    SimpleProperty& operator=(const SimpleProperty& other);
    SimpleProperty& operator=(SimpleProperty&& other) noexcept;
    SimpleProperty& operator=(const T& value);

    bool operator==(const SimpleProperty& other) const;
    bool operator!=(const SimpleProperty& other) const { return !(*this == other); }
    bool operator==(const T& value) const;
    bool operator!=(const T& value) const { return !(*this == value); }

    const T& value() const { return m_value; }

    const std::string& type() const override;
    std::ostream& str(std::ostream& os) const override;
    using Property::str;
    bool serialise(IKeyValueStore& store) const override;
    bool deserialise(const IKeyValueStore& store) override;

private:
    T m_value;
};

extern template class SimpleProperty<std::string>;
extern template class SimpleProperty<bool>;
extern template class SimpleProperty<boost::filesystem::path>;

using StringProperty = SimpleProperty<std::string>;
using BoolProperty = SimpleProperty<bool>;
using PathProperty = SimpleProperty<boost::filesystem::path>;

} // namespace zv::property
