#pragma once

#include <pymodule/Pybind.h>

namespace zv::testsupport {

/// emulated_instrument(model, folder): the bench instrument of the acquisition tests installed
/// for a system started from Python afterwards (with every emulation ON): the control unit of the
/// model (an EmulationZvModel member or its number) with the bench camera, the LED source and a
/// stage of 1000 mm/s and 1 ms lag that the bench follows, the camera and the bench's truth those
/// of the full calibration's own bench; the bench's configuration as the
/// unit's local configuration file, signed by the test key pair, whose public key (below folder)
/// is the one the configuration check uses from then on; a short application configuration in
/// folder, whose path it returns and which getAppConfigPath gives from then on (the system reads
/// its application configuration there), with small reconstructed volumes. sensitivity_step,
/// sensitivity_range and laser_shots replace the hardware autofocus's configured values. One
/// instrument per process: a second call replaces the first. autofocus_spot(z, sensitivity, axis):
/// the bench's laser spot in focus at stage height z, drawn with that sensitivity and axis.
void defineInstrument(pybind11::module_& module);

} // namespace zv::testsupport
