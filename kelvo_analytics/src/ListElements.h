#pragma once

// The element prototypes of the clustering records' lists: a text and a 64-bit integer (without
// limits), each named "value" with an empty display name.

#include <propstore/NumericProperty.h>
#include <propstore/SimpleProperty.h>

namespace zv::kelvo_analytics {

const property::StringProperty& stringListElement();
const property::Int64Property& intListElement();

} // namespace zv::kelvo_analytics
