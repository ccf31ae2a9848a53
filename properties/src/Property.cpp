/*
 * Gives every property its type, name and display name, held as PropertyText, and the comparison
 * and storage of those three. A property is built either from a name, which is checked, or from a
 * reader, which supplies the stored texts. write() puts out this common head and then lets
 * writeValues() add what the concrete class holds. readProperty() later uses the stored "type" to
 * choose the class to build.
 */
#include "properties/Property.h"

namespace zv {

namespace {

// Plain range tests, because std::isalpha depends on the C locale and is undefined for negative
// char values.
bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

bool Property::isValidName(const std::string& name)
{
    // Exactly the set of ^[a-zA-Z][a-zA-Z0-9_]*$; checked by hand because records build
    // thousands of properties and a regex match costs more than the rest of a construction.
    if (name.empty() || !isAsciiLetter(name.front()))
        return false;
    for (const char c : name) {
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '_')
            return false;
    }
    return true;
}

// Turns underscores into spaces and raises the first letter of each word: "pixel_size" becomes
// "Pixel Size".
std::string Property::displayNameFromName(const std::string& name)
{
    std::string result = name;
    bool wordStart = true;
    for (char& c : result) {
        if (c == '_') {
            c = ' ';
            wordStart = true;
            continue;
        }
        if (wordStart && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        // Digits end a word start too, so "a_2b" gives "A 2b", not "A 2B".
        wordStart = false;
    }
    return result;
}

Property::Property(const std::string& name, const std::string& displayName, const char* typeName)
    : m_type(typeName), m_name(name),
      m_displayName(displayName.empty() ? detail::PropertyText(displayNameFromName(name))
                                        : detail::PropertyText(displayName))
{
    if (!isValidName(name))
        throw ValidationError(name + " is not a valid property name.");
}

Property::Property(const SerializationReader& reader, const char* typeName)
    : m_type(typeName), m_name(reader.readString("name")), m_displayName(reader.readString("displayname"))
{
}

Property::Property(const Property& other) = default;

Property::~Property() = default;

bool Property::operator==(const Property& other) const
{
    // Rests on operator!=, which therefore must never be written in terms of operator==.
    return !(*this != other);
}

void Property::setDisplayName(const std::string& displayName)
{
    m_displayName = detail::PropertyText(displayName);
}

void Property::write(SerializationWriter& writer) const
{
    // Made once: a record writes these keys for every property it holds.
    static const std::string typeKey = "type";
    static const std::string nameKey = "name";
    static const std::string displayNameKey = "displayname";
    writer.writeString(typeKey, m_type.str());
    writer.writeString(nameKey, m_name.str());
    writer.writeString(displayNameKey, m_displayName.str());
    writeValues(writer);
}

bool Property::baseDataEquals(const Property& other) const
{
    return m_name == other.m_name && m_displayName == other.m_displayName && m_type == other.m_type;
}

} // namespace zv
