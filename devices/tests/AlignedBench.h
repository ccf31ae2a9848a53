#pragma once

// The calibrated check's set-up on the emulated instrument: a configuration with four search
// vectors, no OPD trajectory and a fringe minimum of 0.3, and a bench aligned to it (no main-mirror correction needed,
// best coherence at one fixed OPD position, the laser on at DAC 200). The microscope's tests align
// their own bench and switch the laser on through the microscope's unit.

#include <devices/testing/EmulatedInstrumentFixture.h>

#include <definitions/microscope/Configuration.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>

namespace zv::devices::test {

constexpr int ALIGNED_OPD = 520;

inline Configuration checkConfiguration()
{
    Configuration configuration = instrumentConfiguration();
    configuration.calibration.opd3 = false;
    configuration.calibration.opdDynamic = false;
    // The histogram estimator reads about 0.1 on frames without fringes and 0.6 on the aligned
    // bench: a minimum between them keeps the verdict clear of the noise.
    configuration.calibration.minFringeFirstQuartile = 0.3;
    for (int k = 0; k < 4; ++k)
        configuration.calibration.searchVectors.emplace_back(Vec2D{1.0, 0.0}, 1.0);
    return configuration;
}

/// Gives the bench a main mirror that needs no correction and its best coherence at ALIGNED_OPD.
inline void alignTruth(bench::OpticalBench& bench)
{
    auto truth = bench.truth();
    truth.tm1Constant = {0, 0};
    truth.tm1Cos = {};
    truth.tm1Sin = {};
    truth.opdZeroOffset = 0;
    truth.opdConstant = ALIGNED_OPD;
    truth.opdCos = 0;
    truth.opdSin = 0;
    bench.setTruth(truth);
}

/// Switches the laser on at DAC 200 (the unit takes a laser power only while the laser is on).
inline void switchLaserOn(IControlLaser& laser)
{
    laser.setLaser(1);
    laser.setTemporaryResistance(200);
}

/// Aligns the bench and switches the laser on; the unit has taken every command on return.
inline void alignBench(EmulatedInstrument& instrument)
{
    alignTruth(instrument.bench());
    // The emulated unit takes commands on its own thread while the camera renders: the laser is on
    // before the first frame is looked at.
    switchLaserOn(instrument.control().laser());
    instrument.sync();
}

} // namespace zv::devices::test
