#pragma once

// The rendering records as Qt meta-types, so that they pass through slots, signals and queued
// calls.

#include "rendering/RenderingParams.h"

#include <QMetaType>

namespace zv {

/// Registers zv::Rendering::RenderingParams under "zv::Rendering::RenderingParams". Any thread;
/// repeating changes nothing.
void registerRenderingMetaTypes();

} // namespace zv

Q_DECLARE_METATYPE(zv::Rendering::RenderingParams)
