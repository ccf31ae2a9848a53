#pragma once

// Reading members of the newer index.json form. jsoncpp refuses a value of the wrong kind with
// its own exception; readers here turn it into the library's zv::InvalidArgument so that callers
// see one family of errors for malformed input.

#include <json/value.h>

#include <string>
#include <string_view>

namespace zv::storage::mds {

/// Logs and throws zv::InvalidArgument "Bad Json value" (a failed kind or presence check), located
/// at the caller: throwBadJsonValue(ZV_HERE).
[[noreturn]] void throwBadJsonValue(std::string_view source, int line);

/// Logs and throws zv::InvalidArgument "Bad Json value for "<key>": <reason>".
[[noreturn]] void throwBadJsonValue(const std::string& key, const std::string& reason);

/// The member, or null when absent; a value that is neither an object nor null has no members
/// and fails as throwBadJsonValue(key, ...).
const Json::Value& member(const Json::Value& object, const char* key);

/// jsoncpp's conversions with their refusals rethrown through throwBadJsonValue(key, ...).
int toInt(const Json::Value& value, const std::string& key);
bool toBool(const Json::Value& value, const std::string& key);
/// A string as it is, a number as its decimal text, a flag as true or false, null as "".
std::string toText(const Json::Value& value, const std::string& key);

} // namespace zv::storage::mds
