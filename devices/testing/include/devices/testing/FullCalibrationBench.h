#pragma once

// The emulated instrument and the optical bench as the full calibration succeeds on them at
// 256 x 256: the built-in configuration adapted to the bench's small frame and wide spot, and a
// bench whose truth differs from its defaults in every value a calibration has to find.

#include <definitions/microscope/Configuration.h>

#include <memory>

namespace zv::devices {
class MockCameraController;
namespace bench {
class OpticalBench;
}
} // namespace zv::devices

namespace zv::devices::test {

class EmulatedInstrument;

/// The built-in configuration as the bench's small frame needs it.
Configuration fullCalibrationConfiguration();
/// The emulated camera's frame rate for a full calibration: the coupled arm's turn is 30 frames,
/// so the frame rate is the turn's pace. Well above what the host analyses, so the camera never
/// waits on its clock: a frame is rendered as soon as the host has taken the ones before (the
/// emulated camera keeps at most two undelivered), and a turn lasts as long as the host takes to
/// analyse its 30 holograms, idle or loaded.
constexpr int fullCalibrationFrameRate = 1000;
/// The emulated camera's controller for a full calibration: 30 holograms per turn at
/// fullCalibrationFrameRate.
std::shared_ptr<MockCameraController> fullCalibrationCameraController();
/// The bench's spot as the main mirror's correction needs it (prepareTm1GlobalBench).
void prepareFullCalibrationBench(EmulatedInstrument& instrument);
/// The bench's truth away from its defaults: the main mirror's path with harmonics of orders 1 and
/// 2, the OPD's zero (within the floating origin's scan, which the reference's brightness marks)
/// and its best position over the turn, and the laser's light per DAC value: a laser that dims as
/// the value grows, so bright at the level the emulated unit reports that the dynamic DAC tuning
/// has to search its range (about 236 to 255) anew.
void perturbFullCalibrationTruth(bench::OpticalBench& bench);

} // namespace zv::devices::test
