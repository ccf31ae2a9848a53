#include "webpanel/QJsonSerializer.h"

#include "JsonSerialization.h"

#include <QJsonArray>
#include <QJsonValue>

#include <deque>

namespace zv::webpanel {

namespace {

QString keyOf(const std::string& key)
{
    return QString::fromStdString(key);
}

/// One list being written, shared by every copy of its element-writer factory: the elements grow
/// here and become the target's array when the last copy goes away.
struct ArraySerializationHolder
{
    ArraySerializationHolder(QString key, QJsonObject* target) : key(std::move(key)), target(target) {}
    ArraySerializationHolder(const ArraySerializationHolder&) = delete;
    ArraySerializationHolder& operator=(const ArraySerializationHolder&) = delete;
    ~ArraySerializationHolder()
    {
        QJsonArray array;
        for (const QJsonObject& element : elements)
            array.append(element);
        target->insert(key, array);
    }

    QString key;
    QJsonObject* target;
    // A deque: an element writer stays valid while later elements are appended.
    std::deque<QJsonObject> elements;
};

} // namespace

JsonSerializationReader::JsonSerializationReader(QJsonObject object) : m_object(std::move(object)) {}
JsonSerializationReader::~JsonSerializationReader() = default;

std::int32_t JsonSerializationReader::readInt(const std::string& key) const
{
    // QJsonValue::toInt answers the default for anything but a whole number in int's range.
    return m_object.value(keyOf(key)).toInt(0);
}

double JsonSerializationReader::readDouble(const std::string& key) const
{
    return m_object.value(keyOf(key)).toDouble(0.0);
}

std::string JsonSerializationReader::readString(const std::string& key) const
{
    const QJsonValue value = m_object.value(keyOf(key));
    return value.isString() ? value.toString().toStdString() : std::string();
}

bool JsonSerializationReader::readBool(const std::string& key) const
{
    return m_object.value(keyOf(key)).toBool(false);
}

bool JsonSerializationReader::has(const std::string& key) const
{
    return m_object.contains(keyOf(key));
}

zv::SerializationReader::ListSource JsonSerializationReader::serializeList(const std::string& key) const
{
    return [key = keyOf(key), reader = this,
            position = qsizetype(0)]() mutable -> std::unique_ptr<const zv::SerializationReader> {
        const QJsonArray array = reader->object().value(key).toArray();
        if (position >= array.size())
            return nullptr;
        return std::make_unique<JsonSerializationReader>(array.at(position++).toObject());
    };
}

JsonSerializationWriter::JsonSerializationWriter(QJsonObject* object) : m_object(object) {}
JsonSerializationWriter::~JsonSerializationWriter() = default;

void JsonSerializationWriter::writeInt(const std::string& key, std::int32_t value)
{
    m_object->insert(keyOf(key), value);
}

void JsonSerializationWriter::writeDouble(const std::string& key, double value)
{
    m_object->insert(keyOf(key), value);
}

void JsonSerializationWriter::writeString(const std::string& key, const std::string& value)
{
    m_object->insert(keyOf(key), QString::fromStdString(value));
}

void JsonSerializationWriter::writeBool(const std::string& key, bool value)
{
    m_object->insert(keyOf(key), value);
}

zv::SerializationWriter::ListSink JsonSerializationWriter::serializeList(const std::string& key)
{
    auto holder = std::make_shared<ArraySerializationHolder>(keyOf(key), m_object);
    return [holder]() -> std::unique_ptr<zv::SerializationWriter> {
        holder->elements.emplace_back();
        return std::make_unique<JsonSerializationWriter>(&holder->elements.back());
    };
}

QJsonSerializer::QJsonSerializer() : QJsonSerializer(QJsonObject()) {}

QJsonSerializer::QJsonSerializer(const QJsonObject& object)
    : m_object(std::make_unique<QJsonObject>(object)), m_reader(std::make_unique<JsonSerializationReader>(object)),
      m_writer(std::make_unique<JsonSerializationWriter>(m_object.get()))
{
}

QJsonSerializer::~QJsonSerializer()
{
    m_writer.reset();
    m_reader.reset();
}

zv::SerializationWriter& QJsonSerializer::writer()
{
    return *m_writer;
}

const zv::SerializationReader& QJsonSerializer::reader() const
{
    return *m_reader;
}

QJsonObject propertyToQJson(const zv::Property& property)
{
    QJsonSerializer serializer;
    serializer.serialize(property);
    return serializer.object();
}

std::shared_ptr<zv::Property> propertyFromQJson(const QJsonObject& object)
{
    const QJsonSerializer serializer(object);
    std::shared_ptr<zv::Property> property = serializer.deserialize();
    // Reading does not check bounds; what the page sends is checked before any record sees it.
    property->validate();
    return property;
}

} // namespace zv::webpanel
