#pragma once

// The instrument and the optical bench as the main mirror's global correction converges on them at
// 256 x 256: the unit's main-mirror values taken as the bench's axes, correction gains sized to the
// bench's spot (30 pixels wide, moved 200 pixels per mirror unit: about 2.66 units of quadrant
// offset per mirror unit on both axes) and the laser at the level the dynamic tuning would leave.

#include <definitions/microscope/Configuration.h>
#include <devices/impls/HologramsAnalyser.h>

#include <cstddef>
#include <memory>

namespace zv::devices::bench {
class OpticalBench;
}

namespace zv::devices::test {

class EmulatedInstrument;

/// The emulated instrument's configuration with the correction's values for the bench, and the
/// calibration's full turns (main mirror, optical path, checks) at 0.2 turns per second.
Configuration tm1GlobalConfiguration();
/// The OPD3 correction's criteria for the bench's turn of 30 holograms, whose coherence reads below
/// 1 (the defaults ask for 80 holograms above 5).
void useBenchOpd3Criteria(Configuration& configuration);
/// The bench's spot for those gains.
void giveTm1GlobalSpot(bench::OpticalBench& bench);
/// That spot and the laser's level: spot peaks of about 160 counts.
void prepareTm1GlobalBench(EmulatedInstrument& instrument);
/// The holograms analyser over side x side holograms of the emulated camera (band pass at a quarter).
std::unique_ptr<HologramsAnalyser> benchAnalyser(EmulatedInstrument& instrument, std::size_t side);

} // namespace zv::devices::test
