#pragma once

// Property records in Qt's JSON classes: the same keys and nesting as the property JSON the rest
// of the system writes, carried as QJsonObject so that the page's slots take and return records
// directly. No shared state: each conversion builds its own serializer, on any thread.

#include <properties/Property.h>
#include <properties/Serialization.h>

#include <QJsonObject>

#include <memory>

namespace zv::webpanel {

class JsonSerializationReader;
class JsonSerializationWriter;

class QJsonSerializer : public zv::Serializer
{
public:
    /// For writing into a new, empty object.
    QJsonSerializer();
    /// For reading object (a copy is kept; what is written later is not read back).
    explicit QJsonSerializer(const QJsonObject& object);
    QJsonSerializer(const QJsonSerializer&) = delete;
    QJsonSerializer& operator=(const QJsonSerializer&) = delete;
    ~QJsonSerializer() override;

    /// The written result.
    const QJsonObject& object() const { return *m_object; }

protected:
    zv::SerializationWriter& writer() override;
    const zv::SerializationReader& reader() const override;

private:
    // Destroyed in the order writer, reader, object.
    std::unique_ptr<QJsonObject> m_object;
    std::unique_ptr<JsonSerializationReader> m_reader;
    std::unique_ptr<JsonSerializationWriter> m_writer;
};

/// The property's record form as a JSON object; never fails.
QJsonObject propertyToQJson(const zv::Property& property);
/// The property the object describes; zv::ValidationError "Property can't be deserialized:
/// invalid data." for a missing or unknown "type", and the property model's validation errors
/// for invalid names or values out of bounds. Missing or mistyped members read as 0, 0.0, ""
/// and false.
std::shared_ptr<zv::Property> propertyFromQJson(const QJsonObject& object);

} // namespace zv::webpanel
