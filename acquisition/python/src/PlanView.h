#pragma once

// The plan of a set-up as Python sees it before the run: plain lists, dicts and texts that a
// script reads (and may change as its own copy) without a running system.

#include <acquisition/AcquisitionPlan.h>

#include <pymodule/Pybind.h>

namespace zv::acquisition {

/// Registers the read-only class AcquisitionPlan and the function plan(setup, hardware_autofocus).
void bindAcquisitionPlan(pybind11::module_& module);

} // namespace zv::acquisition
