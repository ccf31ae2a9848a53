#pragma once

#include <pymodule/Pybind.h>

namespace zv::testsupport {

/// property_json and group_json, JSON texts of properties written by the library's serializer, and
/// unlisted_group, a group of a class that no Python module registers.
void definePropertyJson(pybind11::module_& module);

} // namespace zv::testsupport
