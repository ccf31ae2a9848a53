/*
 * Sets the emulated instrument's spot and laser power, and builds an analyser that uses its
 * camera's pixel size.
 */
#include <devices/testing/Tm1GlobalBench.h>

#include <devices/testing/EmulatedInstrumentFixture.h>

#include <definitions/BandPass1024.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>

namespace zv::devices::test {

void prepareTm1GlobalBench(EmulatedInstrument& instrument)
{
    giveTm1GlobalSpot(instrument.bench());
    // The laser is on just for the next command, because the unit takes a power only while it is
    // on.
    instrument.control().laser().setLaser(1);
    instrument.control().laser().setTemporaryResistance(200);
    instrument.control().laser().setLaser(0);
    instrument.sync();
}

std::unique_ptr<HologramsAnalyser> benchAnalyser(EmulatedInstrument& instrument, std::size_t side)
{
    // A side of 64 gives dimensions of 64 and 32 and filter arguments of 16; the lambda copies
    // side, so it can run after this function returns.
    auto analyser = std::make_unique<HologramsAnalyser>(
        HologramsAnalyser::Dimensions{side, side}, HologramsAnalyser::Dimensions{side / 2, side / 2}, 1923076.875f,
        [side] { return BandPass1024(side / 4.0, side / 4.0, 20, "BP"); });
    analyser->setPixelSize(instrument.camera().pixelSize());
    return analyser;
}

} // namespace zv::devices::test
