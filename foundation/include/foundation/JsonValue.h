#pragma once

// Reading one typed member of a JSON object that came from outside (a file, a reply, a request):
// a missing member is either an error or a default, and a member of the wrong kind is always an
// error, with texts that say which key it was.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zv {

namespace json_value_detail {

/// Logs "<source>:<line> Key not found: <key>" on the logger: at error level and throwing
/// std::runtime_error with "Key not found: <key>" when required, at trace level otherwise.
void keyMissing(const std::string& loggerName, const char* file, int line, const QString& key, bool required);

/// Throws std::runtime_error "Cannot convert key <key>, type=<type of the value> to <target>".
[[noreturn]] void notConvertible(const QString& key, const QJsonValue& value, const char* targetName);

} // namespace json_value_detail

/// The member key of object as T. Text (QString) takes strings, numbers and booleans (written as
/// text); QJsonObject and QJsonArray take only their own kind; other types (int, double, bool...)
/// take what Qt's variant conversion turns into them. A missing member: when required, logged at
/// error level on loggerName (the calling library's logger) with the caller's location and thrown
/// as std::runtime_error "Key not found: <key>"; otherwise logged at trace level and
/// defaultValue (or an empty T) returned. A member that does not convert throws
/// std::runtime_error "Cannot convert key <key>, type=<type name> to <T's name>", also when not
/// required. file and line default to the caller's (std::source_location is missing from the
/// standard library clang 14 builds against, which the fuzzing builds use).
template <class T>
T getJsonValue(const QJsonObject& object, const QString& key, bool required,
               const std::optional<T>& defaultValue = std::nullopt, const std::string& loggerName = "Foundation",
               const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    const auto found = object.constFind(key);
    if (found == object.constEnd()) {
        json_value_detail::keyMissing(loggerName, file, line, key, required);
        return defaultValue.value_or(T{});
    }
    const QJsonValue value = *found;
    const char* targetName = QMetaType::fromType<T>().name();
    if constexpr (std::is_same_v<T, QString>) {
        if (value.isString())
            return value.toString();
        if (value.isDouble() || value.isBool())
            return value.toVariant().toString();
        json_value_detail::notConvertible(key, value, targetName);
    } else if constexpr (std::is_same_v<T, QJsonObject>) {
        if (!value.isObject())
            json_value_detail::notConvertible(key, value, targetName);
        return value.toObject();
    } else if constexpr (std::is_same_v<T, QJsonArray>) {
        if (!value.isArray())
            json_value_detail::notConvertible(key, value, targetName);
        return value.toArray();
    } else {
        QVariant variant = value.toVariant();
        if (value.isNull() || value.isObject() || value.isArray() || !variant.convert(QMetaType::fromType<T>()))
            json_value_detail::notConvertible(key, value, targetName);
        return variant.value<T>();
    }
}

} // namespace zv
