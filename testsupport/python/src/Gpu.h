#pragma once

#include <pymodule/Pybind.h>

namespace zv::testsupport {

/// cuda_init, a device selection of the GPU layer as the applications run it at start-up (the
/// selected index, -1 for none); cuda_device, the index in use.
void defineGpu(pybind11::module_& module);

} // namespace zv::testsupport
