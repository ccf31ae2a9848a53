#pragma once

#include <string>

namespace zv {

/// Sets the application version, organisation name and domain and the application name.
/// Call right after creating the Qt application, before anything reads user settings: the
/// names choose where every default-constructed QSettings keeps its values.
void setupAppInfo(const std::string& applicationName);

} // namespace zv
