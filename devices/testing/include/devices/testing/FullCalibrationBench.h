#pragma once

// The emulated instrument and the optical bench as the full calibration succeeds on them at
// 256 x 256: the built-in configuration adapted to the bench's small frame and wide spot, and a
// bench whose truth differs from its defaults in every value a calibration has to find (both
// defined beside the emulated instrument they set up: devices/mock/BenchConfiguration.h,
// hardware/testbench/BenchEmulation.h).

#include <devices/mock/BenchConfiguration.h>

#include <hardware/testbench/BenchEmulation.h>

namespace zv::devices::test {

class EmulatedInstrument;

using bench::fullCalibrationCameraController;
using bench::fullCalibrationConfiguration;
using bench::fullCalibrationFrameRate;
using bench::perturbFullCalibrationTruth;
/// The bench's spot as the main mirror's correction needs it (prepareTm1GlobalBench).
void prepareFullCalibrationBench(EmulatedInstrument& instrument);

} // namespace zv::devices::test
