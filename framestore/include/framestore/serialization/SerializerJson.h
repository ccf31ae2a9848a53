#pragma once

#include <framestore/serialization/Serializer.h>

#include <json/value.h>

#include <string>

namespace zv::framedata {

/// JSON documents as jsoncpp's indented text. Reading throws std::runtime_error "Invalid JSON"
/// (nothing logged) for text jsoncpp rejects.
struct SerializerJson : public Serializer<Json::Value, 1>
{
    QByteArray serialize(const Json::Value* data, const Dimensions& dims) const override;
    std::tuple<Json::Value*, Dimensions> unserialize(const QByteArray& bytes) const override;
    SerializeFormat::format_t format() const override { return SerializeFormat::JSON; }
    std::string extension() const { return "json"; }
};

} // namespace zv::framedata
