/*
 * Holds a single text, flag or path without limits and moves it to and from the key "value" of a
 * store. SimpleProperty carries the shared steps, and SimpleTraits supplies type name, comparison,
 * printed form and store calls for each value type. Saving writes the base fields before the value
 * and stops if they fail.
 */
#include "propstore/SimpleProperty.h"

#include "propstore/IKeyValueStore.h"

#include <foundation/PathUtils.h>

namespace zv::property {

namespace {

// Left without a definition, so that a value type lacking a specialisation is refused by the
// compiler.
template <class T>
struct SimpleTraits;

template <>
struct SimpleTraits<std::string>
{
    static const std::string& typeName()
    {
        static const std::string name = "string";
        return name;
    }
    static bool equal(const std::string& a, const std::string& b) { return a.size() == b.size() && a == b; }
    static void print(std::ostream& os, const std::string& value) { os << "[" << value << "]"; }
    static bool write(IKeyValueStore& store, const std::string& value) { return store.setString("value", value); }
    static bool read(const IKeyValueStore& store, std::string& value) { return store.getString("value", value); }
};

template <>
struct SimpleTraits<bool>
{
    static const std::string& typeName()
    {
        static const std::string name = "bool";
        return name;
    }
    static bool equal(bool a, bool b) { return a == b; }
    // Prints 1 or 0, independent of the boolalpha flag of the stream.
    static void print(std::ostream& os, bool value) { os << "[" << (value ? 1 : 0) << "]"; }
    static bool write(IKeyValueStore& store, bool value) { return store.setBool("value", value); }
    static bool read(const IKeyValueStore& store, bool& value) { return store.getBool("value", value); }
};

template <>
struct SimpleTraits<boost::filesystem::path>
{
    // Paths are stored as plain text: a reader cannot tell them from text properties.
    static const std::string& typeName()
    {
        static const std::string name = "string";
        return name;
    }
    // Compares the paths element by element as text; the file system is not consulted, so two
    // spellings of the same file can differ.
    static bool equal(const boost::filesystem::path& a, const boost::filesystem::path& b) { return a.compare(b) == 0; }
    static void print(std::ostream& os, const boost::filesystem::path& value)
    {
        os << "[\"" << stringFromPath(value) << "\"]";
    }
    static bool write(IKeyValueStore& store, const boost::filesystem::path& value)
    {
        return store.setString("value", stringFromPath(value));
    }
    // The path is replaced even when the key is missing: text then stays empty and is converted
    // all the same. The string and bool versions leave that case to the store, and InMemoryStore
    // and JsonStore do not touch the output on a false result.
    static bool read(const IKeyValueStore& store, boost::filesystem::path& value)
    {
        std::string text;
        const bool result = store.getString("value", text);
        value = pathFromString(text);
        return result;
    }
};

} // namespace

template <class T>
SimpleProperty<T>::SimpleProperty(const std::string& name, const T& value, const std::string& displayName)
    : Property(name, displayName), m_value(value)
{
}

// Copies the value under a new name; without a displayName the one of other is kept rather than
// derived from the new name.
template <class T>
SimpleProperty<T>::SimpleProperty(const std::string& name, const SimpleProperty& other, const std::string& displayName)
    : Property(name, displayName.empty() ? other.displayName() : displayName), m_value(other.m_value)
{
}

template <class T>
SimpleProperty<T>::SimpleProperty(const SimpleProperty& other) = default;
template <class T>
SimpleProperty<T>::SimpleProperty(SimpleProperty&& other) noexcept = default;
template <class T>
SimpleProperty<T>::~SimpleProperty() = default;

// Copies the value alone, so the target keeps its own name and display name.
template <class T>
SimpleProperty<T>& SimpleProperty<T>::operator=(const SimpleProperty& other)
{
    m_value = other.m_value;
    return *this;
}

template <class T>
SimpleProperty<T>& SimpleProperty<T>::operator=(SimpleProperty&& other) noexcept
{
    // Hands over only the base part; m_value of other is still untouched and is moved next.
    Property::operator=(std::move(other));
    m_value = std::move(other.m_value);
    return *this;
}

template <class T>
SimpleProperty<T>& SimpleProperty<T>::operator=(const T& value)
{
    m_value = value;
    return *this;
}

// Name and type must match as well as the value; the display name is ignored.
template <class T>
bool SimpleProperty<T>::operator==(const SimpleProperty& other) const
{
    return equivalent(other) && SimpleTraits<T>::equal(m_value, other.m_value);
}

// Compares the value alone, so the name of the property plays no part.
template <class T>
bool SimpleProperty<T>::operator==(const T& value) const
{
    return SimpleTraits<T>::equal(m_value, value);
}

template <class T>
const std::string& SimpleProperty<T>::type() const
{
    return SimpleTraits<T>::typeName();
}

template <class T>
std::ostream& SimpleProperty<T>::str(std::ostream& os) const
{
    Property::str(os) << "=" << type();
    SimpleTraits<T>::print(os, m_value);
    return os;
}

template <class T>
bool SimpleProperty<T>::serialise(IKeyValueStore& store) const
{
    if (!Property::serialise(store))
        return false;
    return SimpleTraits<T>::write(store, m_value);
}

template <class T>
bool SimpleProperty<T>::deserialise(const IKeyValueStore& store)
{
    // The base step reads nothing and gives true, so the result depends on the value alone. With a
    // JsonStore, a value of the wrong kind throws instead of giving false.
    Property::deserialise(store);
    return SimpleTraits<T>::read(store, m_value);
}

// The members are defined in this file, so a new value type needs both a SimpleTraits
// specialisation and an instance here.
template class SimpleProperty<std::string>;
template class SimpleProperty<bool>;
template class SimpleProperty<boost::filesystem::path>;

} // namespace zv::property
