#pragma once

#include <pymodule/Pybind.h>

namespace zv::testsupport {

/// make_xvol, a small multi-location experiment written by the storage library.
void defineXvol(pybind11::module_& module);

} // namespace zv::testsupport
