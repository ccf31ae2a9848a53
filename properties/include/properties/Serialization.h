#pragma once

// Format-neutral reading and writing of property trees. A concrete format (the JSON one of the
// tools library) implements the reader and writer over one node of its document.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zv {

class Property;

class SerializationReader
{
public:
    /// Each call yields a reader on the next element of a list, then empty pointers.
    using ListSource = std::function<std::unique_ptr<const SerializationReader>()>;

    virtual ~SerializationReader();
    virtual std::int32_t readInt(const std::string& key) const = 0;
    virtual double readDouble(const std::string& key) const = 0;
    virtual std::string readString(const std::string& key) const = 0;
    virtual bool readBool(const std::string& key) const = 0;
    virtual bool has(const std::string& key) const = 0;
    virtual ListSource serializeList(const std::string& key) const = 0;
};

class SerializationWriter
{
public:
    /// Each call appends a new, empty element to the list and yields a writer on it.
    using ListSink = std::function<std::unique_ptr<SerializationWriter>()>;

    virtual ~SerializationWriter();
    virtual void writeInt(const std::string& key, std::int32_t value) = 0;
    virtual void writeDouble(const std::string& key, double value) = 0;
    virtual void writeString(const std::string& key, const std::string& value) = 0;
    virtual void writeBool(const std::string& key, bool value) = 0;
    /// Creates an empty list under key (replacing what was there).
    virtual ListSink serializeList(const std::string& key) = 0;
};

/// Base of one concrete format, which owns the document and hands out its root reader and writer.
class Serializer
{
public:
    Serializer() = default;
    Serializer(const Serializer&) = default;
    Serializer& operator=(const Serializer&) = default;
    virtual ~Serializer();

    void serialize(const Property& property);
    /// The property stored in the document, of the class its "type" names; groups and their
    /// derived classes come back as plain groups, paths as text.
    std::shared_ptr<Property> deserialize() const;

protected:
    virtual SerializationWriter& writer() = 0;
    virtual const SerializationReader& reader() const = 0;
};

} // namespace zv
