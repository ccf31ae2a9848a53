#pragma once

#include <pymodule/Pybind.h>

namespace zv::testsupport {

/// The analysis module's engine seen from its tests: its events emitted from a worker thread (an
/// order the engine cannot produce on demand), and an engine whose initial-previews call throws.
void defineAnalytics(pybind11::module_& module);

} // namespace zv::testsupport
