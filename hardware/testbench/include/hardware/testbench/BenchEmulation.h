#pragma once

// The optical bench as the emulated instrument's camera: the coupled emulated camera and control
// unit installed with the bench rendering every frame and following every command the unit
// accepts, the emulated LED source lighting it, and the bench's truth and camera of the run
// commands' instrument (the one a full calibration converges on at 256 x 256).
//
// Threads: the installations are process-wide, from any thread; the bench is steered from any.

#include <hardware/factory/EmulatedInstrument.h>

#include <definitions/ZvModel.h>

#include <memory>

namespace zv::devices {
class MockCameraController;
class MockSerialPortController;
} // namespace zv::devices

namespace zv::devices::bench {

class BenchLedSource;
class OpticalBench;

/// The emulated camera's frame rate for a full calibration: the coupled arm's turn is 30 frames,
/// so the frame rate is the turn's pace. Well above what the host analyses, so the camera never
/// waits on its clock: a frame is rendered as soon as the host has taken the ones before (the
/// emulated camera keeps at most two undelivered), and a turn lasts as long as the host takes to
/// analyse its 30 holograms, idle or loaded.
constexpr int fullCalibrationFrameRate = 1000;
/// The emulated camera's controller for a full calibration: 30 holograms per turn at
/// fullCalibrationFrameRate.
std::shared_ptr<MockCameraController> fullCalibrationCameraController();

/// The bench's spot as the main mirror's global correction needs it (30 pixels wide, moved 200
/// pixels per mirror unit, in a 256 x 256 hologram; the same part of a window of another size).
void giveTm1GlobalSpot(OpticalBench& bench);
/// The bench's truth away from its defaults: the main mirror's path with harmonics of orders 1 and
/// 2, the OPD's zero (within the floating origin's scan, which the reference's brightness marks)
/// and its best position over the turn, and the laser's light per DAC value: a laser that dims as
/// the value grows, so bright at the level the emulated unit reports that the dynamic DAC tuning
/// has to search its range (about 236 to 255) anew.
void perturbFullCalibrationTruth(OpticalBench& bench);
/// The optical path across the field that the OPD correction reads: the fringes' visibility
/// peaks where the path error is zero, off the frame's centre along the carrier by the error.
void givePathAcrossField(OpticalBench& bench);
/// The run commands' bench: the full calibration's perturbed truth with the main mirror's spot,
/// the optical path across the field, and the white light lit for the instrument's preset.
void prepareRunBench(OpticalBench& bench);

/// The dish's cells in focus, for the camera and for the hardware autofocus, at the stage's height
/// z = 0: where the emulated stage rests once its start-up has homed and parked it, so that a shot
/// where it rests shows them (the truth's default puts them 100 um below).
void placeDishAtRest(OpticalBench& bench);

/// The emulated camera's pictures rendered by bench.
CameraImageSourceFactory benchImages(const std::shared_ptr<OpticalBench>& bench);

/// Installs the emulated camera rendered by bench coupled with the emulated control unit of model,
/// whose controller unit (a BenchControlUnit, or one derived from it) hands every accepted command
/// to the bench (registerConnectedCameraControlMock).
void registerBenchCameraControl(const std::shared_ptr<OpticalBench>& bench,
                                const std::shared_ptr<MockSerialPortController>& unit,
                                const std::shared_ptr<MockCameraController>& camera, ZvModel model);

/// Registers the emulated LED light source (port 47) lighting bench; its controller.
std::shared_ptr<BenchLedSource> registerBenchLedSource(const std::shared_ptr<OpticalBench>& bench);

/// The models whose stage visits the places of a plate (the analysis application's): ZV-K1, ZV-K2
/// and ZV-K6.
bool isMultiLocationModel(ZvModel model);

/// The applications' instrument behind the emulated devices: a bench prepared by prepareRunBench,
/// for a model that is no multi-location one (the acquisition window's) with its dish in focus
/// where the stage rests (placeDishAtRest), its control unit and
/// full-calibration camera for model and, when led is true, its LED source, each in place of the
/// one registered so far; the emulated stage registered so far (if any) is followed by the bench.
/// The bench it renders from.
std::shared_ptr<OpticalBench> installRunBench(ZvModel model, bool led);
/// The bench the last installRunBench of this process installed (null before the first): what a
/// test host steers the instrument of its system through.
std::shared_ptr<OpticalBench> installedRunBench();

} // namespace zv::devices::bench
