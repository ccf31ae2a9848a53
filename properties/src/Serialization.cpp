/*
 * Hands a property to the serializer's writer(), and rebuilds one from its reader() with
 * readProperty() choosing the class.
 */
#include "properties/Serialization.h"

#include "ReadProperty.h"

namespace zv {

SerializationReader::~SerializationReader() = default;
SerializationWriter::~SerializationWriter() = default;
Serializer::~Serializer() = default;

void Serializer::serialize(const Property& property)
{
    property.write(writer());
}

std::shared_ptr<Property> Serializer::deserialize() const
{
    return readProperty(reader());
}

} // namespace zv
