// The full calibration's dynamic DAC step: its range, measurement and table rules on their own, and
// the step on the emulated instrument behind the optical bench.

#include "CalibrationStepRunner.h"

#include <devices/support/CalibrationsManager.h>
#include <devices/support/ICalibrationError.h>
#include <devices/state/calibration/DynDacState.h>
#include <devices/state/calibration/SetupState.h>
#include <devices/utils/CalibGlobalParams.h>

#include <definitions/microscope/Configuration.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/LogCapture.h>

#include <QFutureInterface>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using state::calibstate::DynDacState;

// --- Rules ---------------------------------------------------------------------------------------

TEST(DynDacRules, TheFirstRangeSpansTwentyOneValuesAroundTheCentreWithinTheLaserRange)
{
    struct Case
    {
        std::uint64_t centre;
        std::uint64_t stored;
        std::uint64_t minimum;
        std::uint64_t maximum;
        bool logged;
    };
    for (const Case& c :
         {Case{126, 126, 116, 136, false}, Case{250, 250, 234, 255, false}, Case{245, 245, 235, 255, false},
          Case{246, 246, 234, 255, false}, Case{5, 5, 0, 21, false}, Case{9, 9, 0, 21, false},
          Case{10, 10, 0, 20, false}, Case{300, 300, 234, 255, true}, Case{300, 126, 116, 136, true}}) {
        SCOPED_TRACE(::testing::Message() << c.centre << " " << c.stored);
        zv::test::LogCapture log;
        const auto [minimum, maximum] = DynDacState::boundsAround(c.centre, c.stored);
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
        EXPECT_EQ(log.contains("Center dac value inconsistent, set to firmware stored value", spdlog::level::err),
                  c.logged);
    }
}

PlaneData<unsigned char> image(int mean, int saturated)
{
    // 100 pixels summing to 100 x mean: `saturated` of them at 200, the rest share what is left.
    PlaneData<unsigned char> plane(10, 10);
    const int rest = 100 - saturated;
    const int remaining = mean * 100 - 200 * saturated;
    for (int i = 0; i < 100; ++i) {
        const int j = i - saturated;
        plane.data()[i] = static_cast<unsigned char>(i < saturated ? 200 : remaining / rest + (j < remaining % rest));
    }
    return plane;
}

TEST(DynDacRules, TwoImagesAreAveragedWhenTheirMeansAgreeElseTheSecondCounts)
{
    struct Case
    {
        const char* name;
        int mean1, saturated1, mean2, saturated2;
        double intensity, saturated;
    };
    for (const Case& c : {Case{"equal", 100, 10, 100, 20, 100, 15}, Case{"three apart", 100, 10, 103, 11, 101, 10},
                          Case{"four apart", 100, 10, 104, 30, 104, 30},
                          Case{"counts far apart, means close", 100, 0, 102, 40, 101, 20}}) {
        SCOPED_TRACE(c.name);
        const auto first = image(c.mean1, c.saturated1);
        const auto second = image(c.mean2, c.saturated2);
        const auto m = DynDacState::combine(first, second, 180);
        EXPECT_EQ(m.intensity, c.intensity);
        EXPECT_EQ(m.saturated, c.saturated);
    }
}

TEST(DynDacRules, TheTableGainOnlyFallsTowardsLowerDacValuesAndIsZeroOnceBelowZero)
{
    // Saturated when gain x dac is above 30.5: the highest gain allowed grows as the DAC falls, but
    // the carried gain never rises again.
    std::vector<std::pair<std::uint64_t, double>> asked;
    const auto table = DynDacState::gainTable(100, 120, 0.9, 0.5, 6000, [&](std::uint64_t dac, double gain) {
        asked.emplace_back(dac, gain);
        return gain * static_cast<double>(dac) > 30.5 ? 10000.0 : 0.0;
    });
    ASSERT_EQ(table.size(), 21u);
    EXPECT_EQ(table.begin()->first, 100u);
    EXPECT_EQ(table.rbegin()->first, 120u);
    for (auto it = std::next(table.begin()); it != table.end(); ++it)
        EXPECT_GE(it->second, std::prev(it)->second) << it->first;
    EXPECT_NEAR(table.at(120), 0.25, 1e-9);
    EXPECT_NEAR(table.at(100), 0.25, 1e-9);
    EXPECT_EQ(asked.front(), (std::pair<std::uint64_t, double>{120, 0.5}));

    // Always saturated: the gain runs below zero, the log shows it, and the rest is 0 without images.
    TraceDevices trace;
    zv::test::LogCapture log;
    int measured = 0;
    const auto dark = DynDacState::gainTable(10, 14, 0.3, 0.045, 6000, [&](std::uint64_t, double) {
        ++measured;
        return 10000.0;
    });
    for (const auto& [dac, gain] : dark)
        EXPECT_EQ(gain, 0.0) << dac;
    EXPECT_EQ(measured, 5); // 0.045 down to 0.005, at the first DAC value only
    EXPECT_TRUE(log.contains("Dac-Gain LUT Final: Dac=14, Gain=-0.00", spdlog::level::trace));
    EXPECT_TRUE(log.contains("Dac-Gain LUT Final: Dac=10, Gain=-0.00", spdlog::level::trace));
}

// --- On the bench --------------------------------------------------------------------------------

/// The field's cells that the light levels of these cases are set for: four to seven cells with
/// their nuclei spread over the 1024 x 1024 hologram's field, drawn from a fixed seed.
std::vector<bench::Ellipsoid> tunedCells(const bench::OpticalBench& bench)
{
    // The seeded draws: xorshift over a split-mix of the seed.
    const auto mix = [](std::uint64_t value) {
        value += 0x9e3779b97f4a7c15ULL;
        value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
        value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
        return value ^ (value >> 31);
    };
    std::uint64_t state = mix(1) | 1u;
    const auto uniform = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
    };
    const double medium = bench.optics().medium;
    const double view = 1024 * bench.optics().samplePixel();
    std::vector<bench::Ellipsoid> cells;
    const int count = 4 + static_cast<int>(uniform() * 4);
    for (int i = 0; i < count; ++i) {
        bench::Ellipsoid cell;
        const double x = (uniform() - 0.5) * 0.7 * view;
        const double y = (uniform() - 0.5) * 0.7 * view;
        cell.centre = {x, -y, (uniform() - 0.5) * 2e-6};
        const double width = 5e-6 + 4e-6 * uniform();
        const double height = 5e-6 + 4e-6 * uniform();
        cell.semiAxes = {width, height, 3e-6 + 2e-6 * uniform()};
        cell.delta = 1.36 + 0.01 * uniform() - medium;
        bench::Ellipsoid nucleus;
        nucleus.centre = cell.centre;
        nucleus.semiAxes = {0.4 * cell.semiAxes[0], 0.4 * cell.semiAxes[1], 0.5 * cell.semiAxes[2]};
        nucleus.delta = 1.38 + 0.01 * uniform() - (cell.delta + medium);
        nucleus.compartment = 1;
        cells.push_back(cell);
        cells.push_back(nucleus);
    }
    return cells;
}

class DynDacOnBench : public ::testing::Test, public StepsOnInstrument
{
protected:
    DynDacOnBench() : StepsOnInstrument(instrumentConfiguration())
    {
        // This unit's DAC value is a resistance: the higher the value, the dimmer the laser.
        auto truth = instrument.bench().truth();
        truth.dacFull = 0;
        truth.dacDark = 320;
        instrument.bench().setTruth(truth);
        // The brightest pixels of the holograms, which the saturation limits count, come from the
        // cells in view: these cases' light levels are set for one field of them.
        instrument.bench().setSample(tunedCells(instrument.bench()));
        auto* setup = runner.add<state::calibstate::SetupState>(helper);
        EXPECT_TRUE(runner.run(*setup).finished);
    }

    void setCountScale(double scale)
    {
        auto truth = instrument.bench().truth();
        truth.countScale = scale;
        instrument.bench().setTruth(truth);
    }

    /// The last DAC value sent to the laser.
    std::string lastDacLine()
    {
        instrument.sync();
        const auto lines = instrument.unit().lines();
        const auto found = std::find_if(lines.rbegin(), lines.rend(),
                                        [](const std::string& l) { return l.rfind("LSR RI RES", 0) == 0; });
        return found == lines.rend() ? "" : *found;
    }
};

TEST_F(DynDacOnBench, BuildsARisingGainTableOverTheRangeAndLeavesTheLaserAtItsMaximum)
{
    auto* step = runner.add<DynDacState>(helper);
    EXPECT_EQ(step->objectName(), "DynDac");
    delays.clear();
    zv::test::LogCapture log;
    const auto outcome = runner.run(*step);
    ASSERT_TRUE(outcome.finished);
    // The gain compensates at both ends of the first range: it stays.
    EXPECT_TRUE(log.contains("Allowed DAC tuning range: 116 - 136", spdlog::level::info));
    EXPECT_EQ(helper->calibrationFutureInterface()->progressValue(), 7);
    const auto& params = helper->calibrations().calibGlobalParams();
    EXPECT_LE(params.dacStart, 126u);
    EXPECT_GE(params.dacEnd, 126u);
    ASSERT_EQ(params.dacGainLut.size(), params.dacEnd - params.dacStart + 1);
    for (auto it = std::next(params.dacGainLut.begin()); it != params.dacGainLut.end(); ++it) {
        EXPECT_GE(it->second, std::prev(it)->second) << it->first;
        EXPECT_GE(it->second, 0.0);
        EXPECT_LE(it->second, 1.0);
    }
    EXPECT_EQ(lastDacLine(), "LSR RI RES TMP SET " + std::to_string(params.dacEnd));
    EXPECT_DOUBLE_EQ(instrument.camera().modeGain(CameraMode::Acquisition), params.dacGainLut.at(params.dacEnd));
    // Every pause is the 100 ms after a DAC change.
    ASSERT_FALSE(delays.delays().empty());
    for (const auto delay : delays.delays())
        EXPECT_EQ(delay, std::chrono::milliseconds(100));
}

TEST_F(DynDacOnBench, WithoutDynamicTuningTheStoredValueGetsOneTunedGain)
{
    configuration.calibration.dynamicDacTuning = false;
    auto* step = runner.add<DynDacState>(helper);
    ASSERT_TRUE(runner.run(*step).finished);
    const auto& params = helper->calibrations().calibGlobalParams();
    EXPECT_EQ(params.dacStart, 126u);
    EXPECT_EQ(params.dacEnd, 126u);
    ASSERT_EQ(params.dacGainLut.count(126), 1u);
    EXPECT_EQ(lastDacLine(), "LSR RI RES TMP SET 126");
}

TEST_F(DynDacOnBench, ABenchTooDarkForAnyGainFailsWithTheBadGainError)
{
    setCountScale(0.002);
    auto* step = runner.add<DynDacState>(helper);
    const auto outcome = runner.run(*step);
    ASSERT_FALSE(outcome.finished);
    auto* error = dynamic_cast<CalibrationCameraBadGainError*>(outcome.error.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->userError().problem, "Calibration failure err.1.3");
}

TEST_F(DynDacOnBench, ALimitSearchThatNeverMeetsItsConditionStopsAtTheLaserBound)
{
    // Saturated at gain 0 even at the dimmest value the laser takes: the search for a minimum climbs
    // towards dimmer values and reaches the laser's bound first.
    setCountScale(2.0);
    auto* step = runner.add<DynDacState>(helper);
    zv::test::LogCapture log;
    const auto outcome = runner.run(*step);
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(log.contains("Minimum gain tuning limit reached, recompute allowed dac range", spdlog::level::debug));
    EXPECT_TRUE(
        log.contains("DAC limit search stopped at 255 without reaching the saturation limit", spdlog::level::warn));
    EXPECT_TRUE(log.contains("Possible dac tuning range too small, max = 255, min = 255", spdlog::level::err));
    const auto& params = helper->calibrations().calibGlobalParams();
    EXPECT_EQ(params.dacStart, 255u);
    EXPECT_EQ(params.dacEnd, 255u);
    // No DAC value beyond the laser's range was ever sent.
    instrument.sync();
    for (const auto& line : instrument.unit().lines()) {
        if (line.rfind("LSR RI RES TMP SET ", 0) == 0) {
            EXPECT_LE(std::stoi(line.substr(19)), 255) << line;
        }
    }
}

// --- The bench's optimum -------------------------------------------------------------------------

/// A bench whose light is scaled (countScale), so that its optimum lies where the case wants it.
struct OptimumCase
{
    const char* name;
    double countScale;
    std::uint64_t optimumFrom, optimumTo; // where the bench's optimum lies for this scale
    bool intolerable;                     // the first range's minimum is intolerably bright at gain 0
    std::uint64_t minimum, maximum;       // the range the step settles on
};

class DynDacOptimum : public DynDacOnBench, public ::testing::WithParamInterface<OptimumCase>
{
protected:
    void useAcquisitionMode()
    {
        instrument.camera().setCapture(false);
        instrument.camera().setMode(CameraMode::Acquisition);
        instrument.camera().setCapture(true);
    }

    void restore()
    {
        instrument.control().laser().setTemporaryResistance(126);
        instrument.camera().setGain(0.0);
    }
};

TEST_P(DynDacOptimum, TheRangeHoldsTheOptimumWhenTheFirstRangeDoesOrItsMinimumIsIntolerablyBright)
{
    const auto& c = GetParam();
    setCountScale(c.countScale);
    useAcquisitionMode();
    const auto best = dacOptimum(instrument, configuration);
    const bool intolerable = intolerablyBright(instrument, configuration, 116);
    restore();
    SCOPED_TRACE(::testing::Message() << "optimum " << best);
    EXPECT_GE(best, c.optimumFrom);
    EXPECT_LE(best, c.optimumTo);
    EXPECT_EQ(intolerable, c.intolerable);

    auto* step = runner.add<DynDacState>(helper);
    zv::test::LogCapture log;
    ASSERT_TRUE(runner.run(*step).finished);
    const auto& params = helper->calibrations().calibGlobalParams();
    EXPECT_EQ(params.dacStart, c.minimum);
    EXPECT_EQ(params.dacEnd, c.maximum);
    const bool inFirstRange = 116 <= best && best <= 136;
    EXPECT_EQ(params.dacStart <= best && best <= params.dacEnd, inFirstRange || intolerable);
    EXPECT_EQ(log.contains("Minimum gain tuning limit reached, recompute allowed dac range", spdlog::level::debug),
              intolerable);
    // The maximum is the dimmer end: too bright there at gain 0 means too bright at the minimum too,
    // which is handled first.
    EXPECT_FALSE(log.contains("Maximum gain tuning limit reached", spdlog::level::debug));
}

// Stored intensity 126, first range 116 - 136; 116 is its brightest end. The range moves only when
// the gain tuning at 116 ends at gain 0 untuned: at the lowest gain, at least maxNbrDeadPixels
// pixels reach intolerableSaturationThresholdForChecking. The upward search (dimmer) then stops at
// the first value of 116, 118, ... with at most maxNbrDeadPixels pixels at
// saturationThresholdForTuning: the optimum when it lies on that grid (the cases below), one above
// it otherwise; the range is that value and the next 21, within 255. An optimum beyond the first
// range whose light at 116 stays below that intolerable mark is not followed: the first range
// stays, too bright for gain 0 throughout but within the checking threshold.
INSTANTIATE_TEST_SUITE_P(
    Bench, DynDacOptimum,
    ::testing::Values(OptimumCase{"anyLevelTolerable", 0.1, 0, 0, false, 116, 136},
                      OptimumCase{"belowTheFirstRange", 0.175, 65, 90, false, 116, 136},
                      OptimumCase{"atTheFirstMinimum", 0.2072, 116, 117, false, 116, 136},
                      OptimumCase{"insideTheFirstRange", 0.216, 118, 130, false, 116, 136},
                      OptimumCase{"justAboveTheFirstRange", 0.247, 140, 158, false, 116, 136},
                      OptimumCase{"aboveTheFirstRangeIntolerable", 0.3198, 180, 200, true, 188, 209},
                      OptimumCase{"farAboveTheFirstRange", 0.4135, 205, 230, true, 218, 239},
                      OptimumCase{"nearTheLaserBound", 0.524, 230, 250, true, 240, 255}),
    [](const ::testing::TestParamInfo<OptimumCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv::devices::test
