/*
 * Writes one JSON value as indented text and parses it back. The data pointer must not be null.
 */
#include "framestore/serialization/SerializerJson.h"

#include <zvtools/JsonSerializer.h>

#include <json/reader.h>

#include <memory>
#include <stdexcept>

namespace zv::framedata {

QByteArray SerializerJson::serialize(const Json::Value* data, const Dimensions&) const
{
    // Runs before any text is produced.
    checkUtf8ForWriting(*data);
    return QByteArray::fromStdString(data->toStyledString());
}

std::tuple<Json::Value*, SerializerJson::Dimensions> SerializerJson::unserialize(const QByteArray& bytes) const
{
    // Owned here until release(), so a failed parse frees the value; after that the caller owns
    // it.
    auto value = std::make_unique<Json::Value>();
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(bytes.constData(), bytes.constData() + bytes.size(), value.get(), nullptr);
    } catch (const Json::Exception&) {
        // Nested deeper than the reader's stack limit: jsoncpp throws instead of failing.
    }
    // A syntax error and too deep nesting both end in this one exception.
    if (!parsed)
        throw std::runtime_error("Invalid JSON");
    return {value.release(), Dimensions{1}};
}

} // namespace zv::framedata
