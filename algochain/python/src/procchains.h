#pragma once

#include <pymodule/Pybind.h>

namespace zv::python::algochain {

/// Logs the two start-up notices on "Algochain", then registers VolumeGeneratorType and the
/// classes of the module in their order.
void bindProcChains(pybind11::module_& m);

} // namespace zv::python::algochain
