// The optical path the bench sees while the arm turns: the unit's table and trajectory as sent on
// the wire, and the path's change across the field.

#include <hardware/testbench/OpticalBench.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zv::devices::bench {
namespace {

constexpr double PI = std::numbers::pi;

/// The bench's visibility formula for a path error, without mirror alignment.
double expected(const BenchTruth& truth, double opd, double best)
{
    return std::exp(-std::pow((opd - best) / truth.coherenceLength, 2));
}

TEST(BenchOpticalPath, WhileTheArmTurnsThePathFollowsTheTrajectoryThroughTheTable)
{
    OpticalBench bench;
    const auto truth = bench.truth();
    bench.applyControlCommand("MOT HOME 2 905");
    bench.applyControlCommand("OPD LUT SET 903 0 0 0 0 0 0 907 0 0 0 0 0 0 END");
    bench.applyControlCommand("OPD TRA SET 0 0 1600 1 END");
    struct Case
    {
        double theta;
        double wire;
    };
    // Arm steps 0 to 1599 take entry 0, 1600 onwards entry 1; halfway round is step 1600.
    for (const auto& [theta, wire] : {Case{0.1, 903}, Case{PI - 0.01, 903}, Case{PI + 0.01, 907}, Case{6.2, 907}}) {
        SCOPED_TRACE(theta);
        // Standing still, the last position sent holds.
        EXPECT_NEAR(bench.visibility(theta), expected(truth, 905 - truth.opdZeroOffset, bench.opdStar(theta)), 1e-12);
        bench.applyControlCommand("MOT FREE 1 300");
        EXPECT_NEAR(bench.visibility(theta), expected(truth, wire - truth.opdZeroOffset, bench.opdStar(theta)), 1e-12);
        // A path shift across the field moves the visibility as a longer path would.
        EXPECT_NEAR(bench.visibility(theta, 1.5),
                    expected(truth, wire - 1.5 - truth.opdZeroOffset, bench.opdStar(theta)), 1e-12);
        bench.applyControlCommand("MOT HOME 1 0");
    }
    // A cleared trajectory leaves the last position sent.
    bench.applyControlCommand("OPD TRA CLEAR");
    bench.applyControlCommand("MOT FREE 1 300");
    EXPECT_NEAR(bench.visibility(0.1), expected(truth, 905 - truth.opdZeroOffset, bench.opdStar(0.1)), 1e-12);
}

TEST(BenchOpticalPath, ATrajectoryBeforeItsFirstArmPositionTakesTheLastEntry)
{
    OpticalBench bench;
    const auto truth = bench.truth();
    bench.applyControlCommand("OPD LUT SET 903 0 0 0 0 0 0 907 0 0 0 0 0 0 END");
    bench.applyControlCommand("OPD TRA SET 800 0 2400 1 END");
    bench.applyControlCommand("MOT FREE 1 300");
    EXPECT_NEAR(bench.visibility(0.1), expected(truth, 907 - truth.opdZeroOffset, bench.opdStar(0.1)), 1e-12);
    EXPECT_NEAR(bench.visibility(PI), expected(truth, 903 - truth.opdZeroOffset, bench.opdStar(PI)), 1e-12);
}

} // namespace
} // namespace zv::devices::bench
