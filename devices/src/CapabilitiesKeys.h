#pragma once

// The child names of the capabilities record and its fluorescence configurations, shared by
// their constructors, readers and accessors.

#include <string>

namespace zv::devices::keys {

inline const std::string CAPABILITIES = "capabilities";
inline const std::string MODEL = "model";
inline const std::string IS_DEVICE_COMPATIBLE = "is_device_compatible";
inline const std::string HAS_MORVANE_CONNECTED = "has_morvane_connected";
inline const std::string HAS_FLUO_MODULE_CONNECTED = "has_fluo_module_connected";
inline const std::string AVAILABLE_FLUO_FILTER = "available_fluo_filter";
inline const std::string SELECTED_FLUO_FILTER_CONFIGURATION = "selected_fluo_filter_configuration";
inline const std::string HAS_MOTORISED_STAGE_CONNECTED = "has_motorised_stage_connected";
inline const std::string CONFIG_NAME = "config_name";
inline const std::string FLUO_FILTERS = "fluo_filters";

} // namespace zv::devices::keys
