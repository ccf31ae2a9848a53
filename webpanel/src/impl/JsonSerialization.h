#pragma once

// The reader and writer of QJsonSerializer, private to this library.

#include <properties/Serialization.h>

#include <QJsonObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace zv::webpanel {

/// Reads the members of one object held by value.
class JsonSerializationReader : public zv::SerializationReader
{
public:
    explicit JsonSerializationReader(QJsonObject object);
    ~JsonSerializationReader() override;

    /// 0 when missing, not a number or not a whole number in range.
    std::int32_t readInt(const std::string& key) const override;
    /// 0.0 when missing or not a number.
    double readDouble(const std::string& key) const override;
    /// Empty when missing or not a string.
    std::string readString(const std::string& key) const override;
    /// false when missing or not a boolean.
    bool readBool(const std::string& key) const override;
    bool has(const std::string& key) const override;
    /// Element readers over the array under key (absent or not an array: none); an element
    /// that is not an object reads as an empty object. The factory must not outlive this reader.
    ListSource serializeList(const std::string& key) const override;

    const QJsonObject& object() const { return m_object; }

private:
    QJsonObject m_object;
};

/// Writes members into an object it does not own.
class JsonSerializationWriter : public zv::SerializationWriter
{
public:
    explicit JsonSerializationWriter(QJsonObject* object);
    ~JsonSerializationWriter() override;

    void writeInt(const std::string& key, std::int32_t value) override;
    void writeDouble(const std::string& key, double value) override;
    void writeString(const std::string& key, const std::string& value) override;
    void writeBool(const std::string& key, bool value) override;
    /// The array reaches the object, under key, when the last copy of the factory is destroyed.
    /// An element writer is valid only until the next call of the same factory.
    ListSink serializeList(const std::string& key) override;

private:
    QJsonObject* m_object;
};

} // namespace zv::webpanel
