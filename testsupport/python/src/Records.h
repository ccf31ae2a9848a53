#pragma once

#include <pymodule/Pybind.h>

namespace zv::testsupport {

/// metric_info and mip_entry, records of the record database as its queries give them.
void defineRecords(pybind11::module_& module);

} // namespace zv::testsupport
