/*
 * Turns failed JSON lookups into log entries and exceptions whose messages name the key.
 */
#include "foundation/JsonValue.h"

#include <logging/Logger.h>

namespace zv::json_value_detail {

// Returns normally for an optional key, so the caller must be ready to go on without a value. The
// log shows the file and line passed in, not this place.
void keyMissing(const std::string& loggerName, const char* file, int line, const QString& key, bool required)
{
    const std::string message = "Key not found: " + key.toStdString();
    const auto level = required ? spdlog::level::err : spdlog::level::trace;
    logger::getLogger(loggerName)->log(level, "{}:{} {}", logger::sourceName(file), line, message);
    if (required)
        throw std::runtime_error(message);
}

void notConvertible(const QString& key, const QJsonValue& value, const char* targetName)
{
    const QVariant variant = value.toVariant();
    // Null for an undefined value, and a null pointer must not be appended to a string.
    const char* typeName = variant.typeName();
    throw std::runtime_error("Cannot convert key " + key.toStdString() + ", type=" + (typeName ? typeName : "undefined")
                             + " to " + targetName);
}

} // namespace zv::json_value_detail
