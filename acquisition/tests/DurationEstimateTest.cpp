/*
 * Checks the cycle and total durations that estimatedDuration gives for a plate, a list of areas,
 * a cycle count and an instrument model. Small helpers build the settings, and the expected times
 * are literal seconds or come from instrumentSeconds, a second, independent statement of the
 * formula. The same pattern runs through the expectations: the total is one slower first cycle
 * plus the remaining cycles at the further-cycle time, and the reported cycle duration is that of
 * a further cycle. The last test depends on process-wide state, because it counts how often the
 * coefficient table is read.
 */
#include "AcquisitionTestData.h"

#include <acquisition/acquisition_utils.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zv::acquisition {
namespace {

using fixtures::area;
using fixtures::cataloguePlate;
using fixtures::vectorsMm;
using stage::WellplateCatalogue;

// The "Wellplate" coefficients of ZV-K2 (and ZVK6), seconds.
struct Coefficients
{
    // Each value is multiplied by one count in instrumentSeconds: cu by locations, hs1 by s, hs by
    // positions, gm by grid moves, wm by the moves between locations and af by focus points.
    double cu, hs1, hs, gm, wm, af;
};
// The first cycle has its own set, with a much larger cu (15.881 against 4.997), so a total cannot
// be computed as cycles times one duration.
constexpr Coefficients K2_FIRST{15.881, 2.447, 2.447, 0.971, 2.367, 0.755};
constexpr Coefficients K2_NTH{4.997, 2.448, 2.448, 1.038, 2.372, 0.940};

// Takes l locations, p positions, f focus points and g grid moves. Wells A1 to A4 with one tile
// give l = p = f = 4 and g = 0, so the first cycle is 63.524 + 9.788 + 3.020 + 7.101 = 83.433 s.
double instrumentSeconds(const Coefficients& c, double l, double s, double p, double f, double g)
{
    // Four locations need three moves between them, hence l - 1. The expectations below pass s as
    // 0, so hs1 does not contribute to them.
    return l * c.cu + s * c.hs1 + p * c.hs + f * c.af + g * c.gm + (l - 1) * c.wm;
}

// Varies only what the tests need: plate, cycle count and areas. The 60 s argument does not enter
// the expected totals: two cycles give 83.433 + 40.656 = 124.089 s.
AcquisitionSettings settingsOf(const WellPlate& plate, int cycles, const ParametrizedAreaList& areas)
{
    return AcquisitionSettings(AcquisitionSettings::Seconds(60.0), cycles, 0, "water", RIType(1.33), false,
                               "/tmp/estimate.xvol", LocationList(), plate, false, areas);
}

/// Wells A1 to A4, one tile per location.
ParametrizedAreaList fourWells(const FluoParametersList& fluo = FluoParametersList())
{
    return ParametrizedAreaList(area(WellAddress(0, 0, ""), WellAddress(0, 3, ""),
                                     GridScan::generateGridscan(1, 1, vectorsMm(0.1, 0.1)), fluo));
}

// Gives a list with a single GFP channel, where fireEach and the exposure are the values the
// fluorescence test varies.
FluoParametersList channel(int fireEach, double exposureSeconds)
{
    return FluoParametersList(FluoParameters(FluoChannel::GFP, fireEach, FluoParameters::Seconds(exposureSeconds), 30,
                                             40, DistanceMicrometres(0.0)));
}

// Compares the raw count() values, so both expected values must be given in milliseconds; tests
// that calculate in seconds multiply by 1000 first.
void expectMs(const EstimatedDuration& estimate, double cycleMs, double totalMs)
{
    EXPECT_NEAR(estimate.cycleDuration.count(), cycleMs, 1e-6);
    EXPECT_NEAR(estimate.totalDuration.count(), totalMs, 1e-6);
}

TEST(DurationEstimateTest, WorkedExampleAndTheCycleCounts)
{
    const WellPlate plate = cataloguePlate(WellplateCatalogue::model96Wells6mm);
    struct Case
    {
        int cycles;
        double totalMs;
    };
    // first = 83.433 s, next = 40.656 s.
    for (const Case& c : {Case{10, 449337.0}, Case{1, 83433.0}, Case{0, 0.0}, Case{-3, 0.0}, Case{2, 124089.0}}) {
        SCOPED_TRACE(c.cycles);
        // Ten cycles give 83.433 + 9 * 40.656 = 449.337 s. Zero or negative cycle counts give a
        // total of 0, not a negative time, while the cycle duration stays 40.656 s because it does
        // not depend on the count.
        expectMs(estimatedDuration(settingsOf(plate, c.cycles, fourWells()), ZvModel::ZVK2), 40656.0, c.totalMs);
    }
}

TEST(DurationEstimateTest, ModelsAndPlatesThatShareCoefficients)
{
    const EstimatedDuration reference = estimatedDuration(
        settingsOf(cataloguePlate(WellplateCatalogue::model96Wells6mm), 10, fourWells()), ZvModel::ZVK2);
    for (const auto& [model, uuid] : {std::pair{ZvModel::ZVK6, WellplateCatalogue::model96Wells6mm},
                                      std::pair{ZvModel::ZVK2, WellplateCatalogue::model96Wells14mm},
                                      std::pair{ZvModel::ZVK6, WellplateCatalogue::model96Wells14mm}}) {
        SCOPED_TRACE(static_cast<int>(model));
        const EstimatedDuration estimate = estimatedDuration(settingsOf(cataloguePlate(uuid), 10, fourWells()), model);
        // Compared exactly and not within a tolerance: the same coefficients and the same counts
        // must lead to identical results.
        EXPECT_EQ(estimate.cycleDuration, reference.cycleDuration);
        EXPECT_EQ(estimate.totalDuration, reference.totalDuration);
    }

    // The dish coefficients of ZV-K5, the firmware identifier of the ZVK1 model, for both dishes:
    // one well, one location, one focus point.
    for (const auto& uuid : {WellplateCatalogue::model1Dish, WellplateCatalogue::model4Dish}) {
        // No grid scan is passed, so the location itself counts as the one position, and with one
        // well there is no move between locations.
        const ParametrizedAreaList oneWell(area(WellAddress(0, 0, ""), WellAddress(0, 0, "")));
        const EstimatedDuration estimate =
            estimatedDuration(settingsOf(cataloguePlate(uuid), 3, oneWell), ZvModel::ZVK1);
        const double first = 17.202 + 0.022 + 3.543;
        const double next = 3.408 + 0.019 + 3.531;
        // Three cycles are one first and two further ones: 20.767 + 2 * 6.958 = 34.683 s.
        expectMs(estimate, 1000 * next, 1000 * (first + 2 * next));
    }
}

TEST(DurationEstimateTest, WithoutCoefficientsWarnsAndGivesZeros)
{
    const WellPlate plate96 = cataloguePlate(WellplateCatalogue::model96Wells6mm);
    {
        // Each capture lives in its own block, so a warning from one case cannot satisfy the check
        // of the other.
        zv::test::LogCapture log;
        expectMs(estimatedDuration(settingsOf(plate96, 10, fourWells()), ZvModel::ZVK4), 0, 0);
        // The number in the message is not the digit in the enumerator's name: ZVK4 is logged as 2
        // here, and ZVK2 as 4 in the next block.
        EXPECT_TRUE(log.contains(" No timings coefficients for ZV model: 2", spdlog::level::warn));
    }
    {
        WellPlate foreign = plate96;
        // A well-formed uuid that has no coefficients leads to a warning and zeros, unlike text
        // that cannot be parsed, which throws in the next test. Only the uuid and the name differ
        // from the plate that works.
        foreign.uuid().setValue("8a3c5e0e-7d1b-4c52-9a8e-2f6b7c1d0e11");
        foreign.wp_name().setValue("Borrowed plate");
        zv::test::LogCapture log;
        expectMs(estimatedDuration(settingsOf(foreign, 10, fourWells()), ZvModel::ZVK2), 0, 0);
        EXPECT_TRUE(log.contains(" No timings coefficients for ZV model 4 and wellplate Borrowed plate "
                                 "(uuid=8a3c5e0e-7d1b-4c52-9a8e-2f6b7c1d0e11)",
                                 spdlog::level::warn));
    }
    // Nothing to visit.
    expectMs(estimatedDuration(settingsOf(plate96, 10, ParametrizedAreaList()), ZvModel::ZVK2), 0, 0);
}

TEST(DurationEstimateTest, PlateTextThatIsNoUuidLeavesWithTheParsersError)
{
    for (const std::string& text : {std::string("not a uuid"), std::string()}) {
        SCOPED_TRACE(text);
        WellPlate plate = cataloguePlate(WellplateCatalogue::model96Wells6mm);
        plate.uuid().setValue(text);
        // The expected message is taken from the parser itself, so the test does not depend on
        // Boost's wording and still shows that the error leaves estimatedDuration unchanged.
        const std::string parsers =
            zv::test::messageOf<std::runtime_error>([&text] { boost::uuids::string_generator()(text); });
        EXPECT_EQ(zv::test::messageOf<std::runtime_error>(
                      [&] { estimatedDuration(settingsOf(plate, 10, fourWells()), ZvModel::ZVK2); }),
                  parsers);
    }
    // Braces are one of the parser's forms.
    WellPlate braced = cataloguePlate(WellplateCatalogue::model96Wells6mm);
    // The text now differs from the catalogue's but parses to the same uuid, so the coefficients
    // must be looked up by the parsed value and not by the string.
    braced.uuid().setValue("{" + braced.uuid().value() + "}");
    expectMs(estimatedDuration(settingsOf(braced, 10, fourWells()), ZvModel::ZVK2), 40656.0, 449337.0);
}

TEST(DurationEstimateTest, FluorescenceSharesOfTheFurtherCycles)
{
    const WellPlate plate = cataloguePlate(WellplateCatalogue::model96Wells6mm);
    const double first = 83.433;
    const double next = 40.656;
    const double t = 4 * (0.5 + 0.226); // 4 locations of one position, 0.5 s exposure
    struct Case
    {
        // A channel fires in the first cycle and then in every fireEach-th one. With 3 and 10
        // cycles, the further cycles 1 to 9 contain 3, 6 and 9, a third; with 11 cycles the same
        // three fall among ten, so 0.3.
        int fireEach;
        int cycles;
        double firstFluo; // share of t in the first cycle
        double share;     // of the further cycles
    };
    // 3 of 9 further cycles, 3 of 10; a channel that fires every 0-th visit is never shot; with
    // one cycle the share is 1 / fire-each.
    for (const Case& c : {Case{3, 10, 1.0, 1.0 / 3}, Case{3, 11, 1.0, 0.3}, Case{0, 10, 0.0, 0.0},
                          Case{1, 10, 1.0, 1.0}, Case{4, 1, 1.0, 0.25}}) {
        SCOPED_TRACE(std::to_string(c.fireEach) + " / " + std::to_string(c.cycles));
        // The cycle duration carries an average share of the fluorescence time t = 2.904 s. For 3
        // / 10 it is 40.656 + 0.968 = 41.624 s, and the total is 2.904 + 83.433 + 9 * 41.624 =
        // 460.953 s. For 4 / 1 the share shows only in the cycle duration, as no further cycle is
        // added to the total.
        const double cycle = next + t * c.share;
        expectMs(estimatedDuration(settingsOf(plate, c.cycles, fourWells(channel(c.fireEach, 0.5))), ZvModel::ZVK2),
                 1000 * cycle, 1000 * (t * c.firstFluo + first + (c.cycles - 1) * cycle));
    }
}

TEST(DurationEstimateTest, GridScanPositionsMovesAndFocusPoints)
{
    const WellPlate plate = cataloguePlate(WellplateCatalogue::model96Wells6mm);
    // Two locations (A1, B1) of 3 x 3 tiles: P = 18, G = 16; the hardware autofocus of ZV-K2
    // measures at every tile: F = 18.
    const ParametrizedAreaList grid(
        area(WellAddress(0, 0, ""), WellAddress(1, 0, ""), GridScan::generateGridscan(3, 3, vectorsMm(0.1, 0.1))));
    // Each 3 x 3 scan has 8 moves between its 9 tiles, so two give G = 16. A further cycle takes
    // 89.958 s, the first 107.301 s, and five cycles 467.133 s.
    expectMs(estimatedDuration(settingsOf(plate, 5, grid), ZvModel::ZVK2),
             1000 * instrumentSeconds(K2_NTH, 2, 0, 18, 18, 16),
             1000 * (instrumentSeconds(K2_FIRST, 2, 0, 18, 18, 16) + 4 * instrumentSeconds(K2_NTH, 2, 0, 18, 18, 16)));

    // A grid scan without tiles is shot at the location: one position, no grid move.
    const ParametrizedAreaList noTiles(area(WellAddress(0, 0, ""), WellAddress(0, 3, "")));
    expectMs(estimatedDuration(settingsOf(plate, 10, noTiles), ZvModel::ZVK2), 40656.0, 449337.0);
}

TEST(DurationEstimateTest, ConcurrentFirstCallsReadTheTableOnce)
{
    // The body needs a process in which no earlier test has asked for an estimate; otherwise the
    // table would already be read and the message counted at the end would be missing.
    if (!zv::test::inFreshProcess())
        return;
    // Set before the threads start, so that the debug level already applies when the first of them
    // reads the table.
    zv::test::ScopedLogLevel level("Acquisition", spdlog::level::debug);
    zv::test::LogCapture log;
    const AcquisitionSettings settings =
        settingsOf(cataloguePlate(WellplateCatalogue::model96Wells6mm), 10, fourWells());
    constexpr int THREADS = 8;
    std::atomic<int> waiting{THREADS};
    // Sized up front so that each thread writes only its own element and the vector never
    // reallocates; no lock is needed.
    std::vector<EstimatedDuration> results(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        // The index is captured by value, because the loop changes its i while the threads run.
        threads.emplace_back([&, i] {
            // Each thread works on its own copy, as callers do.
            const AcquisitionSettings own(settings);
            // The counter acts as a starting gate: each thread takes one off and spins until all
            // eight have arrived, so the first calls overlap as closely as possible.
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            results[static_cast<size_t>(i)] = estimatedDuration(own, ZvModel::ZVK2);
        });
    }
    // Joining must come before the checks, since only then are all results written and all
    // messages logged.
    for (auto& thread : threads)
        thread.join();
    for (const EstimatedDuration& result : results)
        expectMs(result, 40656.0, 449337.0);
    // Exactly one message means that the other seven calls used the table read by the first, and
    // did so with correct results.
    EXPECT_EQ(log.matching(" Timing coefficients read for 3 models").size(), 1u);
}

} // namespace
} // namespace zv::acquisition
