#pragma once

// The JSON form of property trees, over jsoncpp. Objects come out with their keys in ascending
// byte order; a NaN real is written as null and read back as NaN, infinities as jsoncpp's
// overflowing literals. The document form is a file format: archives of every release read it.

#include <properties/Property.h>

#include <json/value.h>

#include <QByteArray>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace zv {

enum class TargetLinks;

/// Parses a whole JSON text; std::runtime_error "Invalid JSON" when it is malformed.
Json::Value parseFromString(const std::string& text);
/// JSON text: one line without blanks, or indented by two spaces per level. Checked first with
/// checkUtf8ForWriting.
std::string writeToString(const Json::Value& value, bool indented);

/// What every JSON writer runs before writing: jsoncpp writes malformed UTF-8 as replacement
/// characters, so a key that is not valid UTF-8 throws zv::RuntimeError (two keys could become
/// one), and a string value that is not logs one warning naming its key.
void checkUtf8ForWriting(const Json::Value& value);
/// The path ("a/b", "list[2]/c") of the first key at any depth that is not valid UTF-8, with bytes
/// outside printable ASCII as \xNN; empty when every key is. For readers, which refuse a document
/// that checkUtf8ForWriting would refuse to write back.
std::string firstKeyNotUtf8(const Json::Value& value);
/// Whether text is well-formed UTF-8: the check of checkUtf8ForWriting.
bool isValidUtf8(std::string_view text);

/// Reads the members of one node of a serializer's document; must not outlive the serializer.
class JsonSerializationReader : public SerializationReader
{
public:
    explicit JsonSerializationReader(const Json::Value* node);
    ~JsonSerializationReader() override;

    /// Missing or null members read as 0, NaN, "" and false; kinds that jsoncpp refuses to
    /// convert raise its Json::LogicError.
    std::int32_t readInt(const std::string& key) const override;
    double readDouble(const std::string& key) const override;
    std::string readString(const std::string& key) const override;
    bool readBool(const std::string& key) const override;
    bool has(const std::string& key) const override;
    ListSource serializeList(const std::string& key) const override;

private:
    const Json::Value* m_node;
};

/// Writes members into one node of a serializer's document; must not outlive the serializer.
class JsonSerializationWriter : public SerializationWriter
{
public:
    explicit JsonSerializationWriter(Json::Value* node);
    ~JsonSerializationWriter() override;

    void writeInt(const std::string& key, std::int32_t value) override;
    void writeDouble(const std::string& key, double value) override;
    void writeString(const std::string& key, const std::string& value) override;
    void writeBool(const std::string& key, bool value) override;
    ListSink serializeList(const std::string& key) override;

private:
    Json::Value* m_node;
};

/// A serializer over one in-memory JSON document. One thread at a time.
class JsonSerializer : public Serializer
{
public:
    JsonSerializer();
    explicit JsonSerializer(const std::string& text);
    explicit JsonSerializer(const QByteArray& text);
    JsonSerializer(const JsonSerializer&) = delete;
    JsonSerializer& operator=(const JsonSerializer&) = delete;
    ~JsonSerializer() override;

    /// The document as compact JSON text ("null" when nothing was written).
    QByteArray toByteArray() const;

protected:
    SerializationWriter& writer() override;
    const SerializationReader& reader() const override;

private:
    struct Nodes;
    std::unique_ptr<Nodes> m_nodes;
};

std::shared_ptr<Property> byteArrayToProperty(const QByteArray& bytes);
QByteArray propertyToByteArray(const Property& property);
/// Replaces the file with the property's compact JSON text. The text goes to a temporary file in
/// the same folder first, which is renamed over the target only when every byte was written:
/// a failed write throws zv::RuntimeError naming the path and leaves the old file as it was.
void propertyToFile(const Property& property, const boost::filesystem::path& path);
/// The same; TargetLinks::Replace (foundation/AtomicFile.h), for a file in a folder other users may
/// change, follows no link at path.
void propertyToFile(const Property& property, const boost::filesystem::path& path, TargetLinks links);

} // namespace zv
