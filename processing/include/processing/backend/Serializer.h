#pragma once

// The JSON form of a processing chain: an array of steps, each with its name, type name,
// parameters and the names of its dependencies. Stored chains come from archives the user
// opens, so the reader treats every document as outside input.

#include <processing/backend/Chain.h>

#include <json/value.h>

#include <memory>
#include <string>

namespace zv::processing {

class Serializer
{
public:
    Serializer() = default;
    Serializer(const Serializer&) = default;
    Serializer& operator=(const Serializer&) = default;

    static std::unique_ptr<Json::Value> serializeChain(const Chain& chain);
    /// Text that is not JSON throws std::runtime_error "Invalid JSON".
    static std::unique_ptr<Chain> unserializeChain(const std::string& text);
    /// Builds a new chain "Unserialized PP" in any element order. On any failure the half-built
    /// chain is destroyed; a member of a kind jsoncpp cannot convert, an unknown dependency or a
    /// cycle gives zv::framedata::CorruptFile "Cannot read postprocessing pipeline".
    static std::unique_ptr<Chain> unserializeChain(const Json::Value& document);
};

} // namespace zv::processing
