#include "hardware/testbench/BenchEmulation.h"

#include "hardware/testbench/BenchControlUnit.h"
#include "hardware/testbench/BenchImageSource.h"
#include "hardware/testbench/BenchLedSource.h"
#include "hardware/testbench/OpticalBench.h"

#include <definitions/microscope/Configuration.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/factory/MockStagePortController.h>

#include <cmath>
#include <mutex>

namespace zv::devices::bench {

namespace {

std::mutex& installedMutex()
{
    static std::mutex mutex;
    return mutex;
}

/// The bench of the last installRunBench.
std::shared_ptr<OpticalBench>& installedBench()
{
    static std::shared_ptr<OpticalBench> bench;
    return bench;
}

} // namespace

std::shared_ptr<MockCameraController> fullCalibrationCameraController()
{
    return std::make_shared<MockCameraController>(30, fullCalibrationFrameRate);
}

void giveTm1GlobalSpot(OpticalBench& bench)
{
    auto truth = bench.truth();
    truth.spotScale = 200;
    truth.spotSigma = 30;
    // Pixels of the run instrument's 256 x 256 holograms: the beam fills as much of a larger window.
    truth.spotFrameSide = 256;
    bench.setTruth(truth);
}

void perturbFullCalibrationTruth(OpticalBench& bench)
{
    auto truth = bench.truth();
    truth.tm1Constant = {0.08, -0.04};
    truth.tm1Cos = {MirrorPair{0.02, 0.003}, MirrorPair{0.008, -0.006}, MirrorPair{0.0, 0.0}};
    truth.tm1Sin = {MirrorPair{-0.005, 0.018}, MirrorPair{0.006, 0.008}, MirrorPair{0.0, 0.0}};
    truth.opdZeroOffset = 7;
    truth.originWidth = 5;
    truth.opdConstant = 517;
    truth.opdCos = 3;
    truth.opdSin = -2;
    // A unit whose DAC value is a resistance: the higher the value, the dimmer the laser.
    truth.dacFull = 0;
    truth.dacDark = 320;
    truth.countScale = 0.46;
    bench.setTruth(truth);
}

void givePathAcrossField(OpticalBench& bench)
{
    // A path error moves the fringes' visibility peak off the frame's centre along the carrier, as
    // the analyser reads it: sqrt(k^2 - kc^2) / kc x 3.7e-5 metres of the sensor per step (k the
    // wave number, kc the carrier's frequency); the same slope per pixel for any window.
    const auto& optics = bench.optics();
    const double side = 1024.0;
    const double k = 1.0 / optics.wavelength;
    const double kc = std::hypot(optics.carrier.first, optics.carrier.second) / (side * optics.cameraPixel);
    const double perStep = std::sqrt(k * k - kc * kc) * 3.7e-5;
    auto truth = bench.truth();
    truth.opdSlope = {optics.carrier.first / side / perStep, optics.carrier.second / side / perStep};
    bench.setTruth(truth);
}

void prepareRunBench(OpticalBench& bench)
{
    perturbFullCalibrationTruth(bench);
    giveTm1GlobalSpot(bench);
    givePathAcrossField(bench);
    // The instrument's white-light preset shows the dish's clear medium at about half the camera's
    // range, the cells darker and brighter about it: the plane wave's intensity is a quarter of the
    // reference's, drawn four times.
    const AcquisitionParams preset = Configuration().whiteLightSettings;
    auto truth = bench.truth();
    truth.whiteLightScale = 128.0 / bench.countsPerUnit(preset.gain, preset.exposure, false);
    bench.setTruth(truth);
}

bool isMultiLocationModel(ZvModel model)
{
    return model == ZvModel::ZVK1 || model == ZvModel::ZVK2 || model == ZvModel::ZVK6;
}

void placeDishAtRest(OpticalBench& bench)
{
    auto truth = bench.truth();
    truth.sampleFocusZ = 0;
    truth.autofocusFocusZ = 0;
    bench.setTruth(truth);
}

CameraImageSourceFactory benchImages(const std::shared_ptr<OpticalBench>& bench)
{
    return [bench] { return std::make_unique<BenchImageSource>(bench); };
}

void registerBenchCameraControl(const std::shared_ptr<OpticalBench>& bench,
                                const std::shared_ptr<MockSerialPortController>& unit,
                                const std::shared_ptr<MockCameraController>& camera, ZvModel model)
{
    registerConnectedCameraControlMock(unit, camera, model, benchImages(bench));
}

std::shared_ptr<BenchLedSource> registerBenchLedSource(const std::shared_ptr<OpticalBench>& bench)
{
    auto source = std::make_shared<BenchLedSource>(bench);
    registerFluoDeviceSerialMock(source);
    return source;
}

std::shared_ptr<OpticalBench> installRunBench(ZvModel model, bool led)
{
    auto bench = std::make_shared<OpticalBench>();
    prepareRunBench(*bench);
    // The acquisition window's models shoot where the stage rests; a multi-location model's stage
    // goes to the plate's places and its focus is found there, the dish 100 um below the stage's
    // origin as on the Python road's instrument.
    if (!isMultiLocationModel(model))
        placeDishAtRest(*bench);
    // In place of the control unit and the LED source emulated so far (the emulation options
    // install theirs as soon as they are parsed).
    unregisterSerialMock(ModuleType::Control);
    if (led)
        unregisterSerialMock(ModuleType::Fluo);
    registerBenchCameraControl(bench, std::make_shared<BenchControlUnit>(bench), fullCalibrationCameraController(),
                               model);
    if (led)
        registerBenchLedSource(bench);
    if (auto stage = emulatedStageController())
        bench->followStage(std::move(stage));
    {
        const std::lock_guard lock(installedMutex());
        installedBench() = bench;
    }
    return bench;
}

std::shared_ptr<OpticalBench> installedRunBench()
{
    const std::lock_guard lock(installedMutex());
    return installedBench();
}

} // namespace zv::devices::bench
