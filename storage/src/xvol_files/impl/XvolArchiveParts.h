#pragma once

// What the sources of the .xvol archive's engine share: its logger, the lists journal's line
// kinds and the list documents' form.

#include <logging/Logger.h>
#include <properties/GroupProperty.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <QByteArray>

#include <memory>
#include <string>

namespace zv::storage::xvol_archive {

inline auto storageLogger()
{
    return logger::getLogger("Storage");
}

/// The kinds of the lists journal's lines: "image <the list element's JSON>", "array <name>".
inline const std::string IMAGE_LINE = "image";
inline const std::string ARRAY_LINE = "array";

inline QByteArray jsonArrayDocument(const Json::Value& array)
{
    return QByteArray::fromStdString(writeToString(array, true));
}

inline std::shared_ptr<GroupProperty> asGroup(const std::shared_ptr<Property>& property)
{
    return std::dynamic_pointer_cast<GroupProperty>(property);
}

} // namespace zv::storage::xvol_archive
