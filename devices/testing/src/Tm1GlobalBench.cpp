#include <devices/testing/Tm1GlobalBench.h>

#include <devices/testing/EmulatedInstrumentFixture.h>

#include <definitions/BandPass1024.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>

namespace zv::devices::test {

Configuration tm1GlobalConfiguration()
{
    Configuration configuration = instrumentConfiguration();
    configuration.calibration.mems[0].memsSwap = 0;
    auto& tm1 = configuration.calibration.tm1Global;
    tm1.correctionCoeffX = 0.3;
    tm1.correctionCoeffY = 0.3;
    tm1.calibCrit = 0.0005;
    tm1.calibMinImages = 25;
    tm1.maxIter = 12;
    // A slow arm for the calibration's full turns. The emulated arm turns as fast as the camera's
    // 30 holograms reach the host, whatever the speed asked; the speed only sets the host's turn
    // watchdog (1.5 s over the speed, and a second for the host), which a busy machine, analysing
    // each hologram late, overran at 0.5 turns per second: 8.5 s at 0.2.
    tm1.armRevPerSec = 0.2;
    configuration.calibration.opd3Global.armRevPerSec = 0.2;
    configuration.autofocusArmRevPerSec = 0.2;
    return configuration;
}

void useBenchOpd3Criteria(Configuration& configuration)
{
    auto& opd3 = configuration.calibration.opd3Global;
    opd3.meanCoherenceThreshold = 0.3;
    opd3.calibMinImages = 25;
    opd3.totalCoherenceCrit = 0.2;
    opd3.lowQualityCoherenceCrit = 0.5;
    opd3.calibCrit = 0.3;
}

void giveTm1GlobalSpot(bench::OpticalBench& bench)
{
    auto truth = bench.truth();
    truth.spotScale = 200;
    truth.spotSigma = 30;
    bench.setTruth(truth);
}

void prepareTm1GlobalBench(EmulatedInstrument& instrument)
{
    giveTm1GlobalSpot(instrument.bench());
    instrument.control().laser().setLaser(1);
    instrument.control().laser().setTemporaryResistance(200);
    instrument.control().laser().setLaser(0);
    instrument.sync();
}

std::unique_ptr<HologramsAnalyser> benchAnalyser(EmulatedInstrument& instrument, std::size_t side)
{
    auto analyser = std::make_unique<HologramsAnalyser>(
        HologramsAnalyser::Dimensions{side, side}, HologramsAnalyser::Dimensions{side / 2, side / 2}, 1923076.875f,
        [side] { return BandPass1024(side / 4.0, side / 4.0, 20, "BP"); });
    analyser->setPixelSize(instrument.camera().pixelSize());
    return analyser;
}

} // namespace zv::devices::test
