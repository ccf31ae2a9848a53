#pragma once

// The acquisition library's value types as Qt meta-types, for queued signals and variants.

#include "acquisition/FocusMap.h"
#include "acquisition/procedures/CustomAcquisitionParameters.h"

namespace zv {

/// Registers the custom-acquisition program as "CustomAcquisitionParameters",
/// "acquisition::CustomAcquisitionParameters" and "zv::acquisition::CustomAcquisitionParameters",
/// and the focus map as "FocusMap" and "zv::FocusMap". Each application and Python module calls
/// it once at start-up; any thread; repeating changes nothing.
void registerAcquisitionMetaTypes();

} // namespace zv
