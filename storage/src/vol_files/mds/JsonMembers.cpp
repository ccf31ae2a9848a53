/*
 * Looks up object members and converts JSON values, turning jsoncpp's exceptions into
 * InvalidArgument errors that name the key.
 */
#include "JsonMembers.h"

#include "storage/LogAndThrow.h"

#include <zvtools/Exception.h>

namespace zv::storage::mds {

namespace {

// The handler needs no return value because throwBadJsonValue is declared noreturn.
template <typename Convert>
auto converted(const Json::Value& value, const std::string& key, Convert convert) -> decltype(convert(value))
{
    try {
        return convert(value);
    } catch (const Json::Exception& error) {
        throwBadJsonValue(key, error.what());
    }
}

} // namespace

void throwBadJsonValue(std::string_view source, int line)
{
    logAndThrow<InvalidArgument>(source, line, "Bad Json value");
}

void throwBadJsonValue(const std::string& key, const std::string& reason)
{
    logAndThrow<InvalidArgument>(ZV_HERE, "Bad Json value for \"" + key + "\": " + reason);
}

// jsoncpp's find accepts only an object or null, hence the check first. With key "k", {} and null
// give null, while 5 throws. A missing member yields jsoncpp's static null; a found one refers
// into the object and lives only as long as it does.
const Json::Value& member(const Json::Value& object, const char* key)
{
    if (!object.isObject() && !object.isNull())
        throwBadJsonValue(key, "not a member of a JSON object");
    const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
    return found != nullptr ? *found : Json::Value::nullSingleton();
}

int toInt(const Json::Value& value, const std::string& key)
{
    return converted(value, key, [](const Json::Value& v) { return v.asInt(); });
}

bool toBool(const Json::Value& value, const std::string& key)
{
    return converted(value, key, [](const Json::Value& v) { return v.asBool(); });
}

std::string toText(const Json::Value& value, const std::string& key)
{
    return converted(value, key, [](const Json::Value& v) { return v.asString(); });
}

} // namespace zv::storage::mds
