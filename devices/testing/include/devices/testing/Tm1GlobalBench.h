#pragma once

// The instrument and the optical bench as the main mirror's global correction converges on them at
// 256 x 256: the unit's main-mirror values taken as the bench's axes, correction gains sized to the
// bench's spot (30 pixels wide, moved 200 pixels per mirror unit: about 2.66 units of quadrant
// offset per mirror unit on both axes) and the laser at the level the dynamic tuning would leave.

#include <devices/support/HologramsAnalyser.h>
#include <devices/mock/BenchConfiguration.h>

#include <hardware/testbench/BenchEmulation.h>

#include <cstddef>
#include <memory>

namespace zv::devices::test {

class EmulatedInstrument;

using bench::giveTm1GlobalSpot;
using bench::tm1GlobalConfiguration;
using bench::useBenchOpd3Criteria;
/// That spot and the laser's level: spot peaks of about 160 counts.
void prepareTm1GlobalBench(EmulatedInstrument& instrument);
/// The holograms analyser over side x side holograms of the emulated camera (band pass at a quarter).
std::unique_ptr<HologramsAnalyser> benchAnalyser(EmulatedInstrument& instrument, std::size_t side);

} // namespace zv::devices::test
