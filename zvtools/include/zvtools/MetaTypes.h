#pragma once

#include <zvtools/ColorMap.h>
#include <zvtools/ZVError.h>

#include <planedata/PlaneData.h>

#include <QList>
#include <QMetaType>

#include <utility>
#include <vector>

namespace zv {

/// Registers the tools library's value types for queued connections and QVariant. Once per
/// process, at start-up.
void registerZVToolsMetaTypes();

} // namespace zv
