#pragma once

// Typed lookup of one member of a hand-built JSON parameter object sent by the page.

#include "webpanel/LogAndThrow.h"

#include <foundation/JsonValue.h>

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zv {

/// The member key of object as T. Missing: when required, logged at error level on "Webpanel"
/// ("<file>:<line> Key not found: <key>") and thrown as std::runtime_error "Key not found: <key>";
/// otherwise logged at trace level and defaultValue (or an empty T) returned. A member that does
/// not convert throws std::runtime_error "Cannot convert key <key>, type=<type> to <T>" without
/// logging.
template <class T>
T readJsonValue(const QJsonObject& object, const QString& key, bool required,
                const std::optional<T>& defaultValue = std::nullopt, const char* file = __builtin_FILE(),
                int line = __builtin_LINE())
{
    return getJsonValue<T>(object, key, required, defaultValue, webpanel::LOGGER_NAME, file, line);
}

} // namespace zv
