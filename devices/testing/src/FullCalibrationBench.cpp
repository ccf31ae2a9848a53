#include <devices/testing/FullCalibrationBench.h>

#include <devices/testing/EmulatedInstrumentFixture.h>
#include <devices/testing/Tm1GlobalBench.h>

#include <hardware/factory/MockCameraController.h>
#include <hardware/testbench/OpticalBench.h>

namespace zv::devices::test {

Configuration fullCalibrationConfiguration()
{
    // The main mirror's correction sized to the bench's spot; the mirror's y wired against the
    // camera's (the camera's y grows downwards), so the correction's y gain changes sign with it.
    Configuration configuration = tm1GlobalConfiguration();
    auto& mirror = configuration.calibration.mems[0];
    mirror.memsSwap = 0;
    mirror.memsSignY = -1;
    configuration.calibration.tm1Global.correctionCoeffY *= mirror.memsSignY;
    // The wavy search's PID for the same spot: about half the offset corrected per step.
    mirror.px = 0.08;
    mirror.py = 0.08;
    mirror.stable = 0.08;
    // The noise alone sums to some 30 000 over the frame, the spot to several 100 000.
    configuration.calibration.wavySearchSpotThreshold = 100000;
    configuration.calibration.searchSpeed = 0.004;
    // One walk along x from the centre.
    SearchVector vector(Vec2D(1.0, 0.0), 0.2);
    vector.start = Vec2D(0.0, 0.0);
    vector.armPos = 0;
    vector.oscAmp = 0.02;
    configuration.calibration.searchVectors = {vector};
    // A range the floating origin can scan, and an OPD search over the part of the motor's range
    // around the bench's best position: every position costs a move and a frame.
    configuration.control.opdLimit = 2000;
    configuration.calibration.maxOpdScanLimit = 526;
    configuration.calibration.minOpdScanLimit = 500;
    // The OPD3 correction of a refresh.
    useBenchOpd3Criteria(configuration);
    return configuration;
}

std::shared_ptr<MockCameraController> fullCalibrationCameraController()
{
    return std::make_shared<MockCameraController>(30, fullCalibrationFrameRate);
}

void prepareFullCalibrationBench(EmulatedInstrument& instrument)
{
    prepareTm1GlobalBench(instrument);
}

void perturbFullCalibrationTruth(bench::OpticalBench& bench)
{
    using bench::MirrorPair;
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

} // namespace zv::devices::test
