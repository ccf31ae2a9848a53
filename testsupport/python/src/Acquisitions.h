#pragma once

#include <pymodule/Pybind.h>

namespace zv::testsupport {

/// The acquisition module's custom-acquisition builder, which that module does not register:
/// CustomAcquisitionParameters, and custom_actions(record), the class names of the record's
/// actions in order; focus_map_entries(focus_map), the (column, row, z) of its wells in order.
/// abort_acquisition() asks the running system's acquisition interface to
/// abort the running acquisition, as a user does; disable_live_reconstruction() makes every
/// later acquisition store its holograms for an offline reconstruction. Both run on the
/// interface's thread (a refusal is raised here); without a running system they raise RuntimeError "No system is
/// running".
void defineAcquisitions(pybind11::module_& module);

} // namespace zv::testsupport
