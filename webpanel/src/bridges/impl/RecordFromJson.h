#pragma once

// A record that the page sends: its property JSON read, taken as a group, and the record built
// from the group (which validates it).

#include "webpanel/QJsonSerializer.h"

#include <properties/GroupProperty.h>
#include <properties/ValidationError.h>

#include <QJsonObject>

#include <memory>

namespace zv::webpanel::widgets {

/// zv::ValidationError when the object is no record, no group, or not a valid T.
template <class T>
T recordFromQJson(const QJsonObject& object)
{
    const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(propertyFromQJson(object));
    if (!group) {
        throw zv::ValidationError("The record is not a group");
    }
    return T(*group);
}

} // namespace zv::webpanel::widgets
