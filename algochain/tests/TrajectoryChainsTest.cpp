/*
 * Checks two fitting chains with input whose fit is known in advance. The first subtracts errors
 * from a starting trajectory, smooths the result over the ticks of a cycle with a weighted Fourier
 * series and returns the ticks where the rounded curve changes value. The second fits such a
 * series to pairs of corrections and returns four coefficient vectors. Both must answer
 * inconsistent input with a logged RuntimeError.
 */
#include "TraceLevel.h"

#include <algochain/procchain/ProcChainFourierFromTm1Traj.h>
#include <algochain/procchain/ProcChainOpdTrajFromError.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {
namespace {

using algochain::ProcChainFourierFromTm1Traj;
using algochain::ProcChainOpdTrajFromError;
using Trajectory = std::vector<std::pair<int, int>>;

// The chain is built from initial, order and ticks, then called with errors. A trajectory pair is
// (tick, value), and the value holds until the tick of the next pair.
struct TrajectoryCase
{
    std::string name;
    Trajectory initial;
    std::size_t order;
    int ticks;
    std::vector<float> errors;
    Trajectory expected;
};

TEST(OpdTrajFromErrorTest, ChangePointsOfTheSmoothedCurve)
{
    // The target at a tick is the initial value minus the error: 40 - 2 = 38. Rounding adds 0.5
    // and truncates: 5 - 1.2 = 3.8 gives 4, while an empty trajectory counts as 0 and -2.7 becomes
    // -2.2, hence -2 and not -3. The trajectory is cyclic: with {{5, 7}} ticks 0 to 4 take 7 from
    // the end, and tick 0 is a change point if the last value differs from the first or the curve
    // is constant.
    const std::vector<TrajectoryCase> cases = {
        {"no errors keep a constant trajectory", {{0, 100}}, 2, 10, std::vector<float>(10, 0.0f), {{0, 100}}},
        {"a constant curve has one change point, at tick 0", {{0, 40}}, 3, 12, std::vector<float>(6, 2.0f), {{0, 38}}},
        {"before the first change point the last one holds", {{5, 7}}, 2, 10, std::vector<float>(5, 0.0f), {{0, 7}}},
        {"one tick, order 0", {{0, 5}}, 0, 1, {1.2f}, {{0, 4}}},
        {"rounding goes toward zero after adding a half", {}, 1, 6, std::vector<float>(3, 2.7f), {{0, -2}}},
        {"a step keeps its change point at tick 0",
         {{0, 3}, {5, 4}},
         4,
         10,
         std::vector<float>(10, 0.0f),
         {{0, 3}, {5, 4}}},
        {"a curve ending where it starts has none at tick 0",
         {{5, 4}, {9, 3}},
         4,
         10,
         std::vector<float>(10, 0.0f),
         {{5, 4}, {9, 3}}},
        // The targets 1 1 2 2 3 3 4 4 lie in the span of the series of order 3 over 8 ticks.
        {"four errors over eight ticks, two ticks each",
         {},
         3,
         8,
         {-1.0f, -2.0f, -3.0f, -4.0f},
         {{0, 1}, {2, 2}, {4, 3}, {6, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcChainOpdTrajFromError chain(c.initial, c.order, c.ticks);
        EXPECT_FALSE(chain.isCuda());
        const std::vector<float> weights(c.errors.size(), 1.0f);
        EXPECT_EQ(chain(c.errors, weights), c.expected);
    }
}

TEST(OpdTrajFromErrorTest, ZeroWeightsLeaveTheirTicksOutOfTheFit)
{
    // The second half of the cycle carries no weight: its wild errors do not move the constant.
    const ProcChainOpdTrajFromError chain({{0, 20}}, 0, 8);
    // Order 0 fits a constant, the weighted mean of the targets, here 20. With equal weights the
    // errors would average 40 / 8 = 5 and the chain would return 15.
    EXPECT_EQ(chain({0.0f, 0.0f, 0.0f, 0.0f, 50.0f, -90.0f, 70.0f, 10.0f}, {1, 1, 1, 1, 0, 0, 0, 0}),
              (Trajectory{{0, 20}}));
}

TEST(OpdTrajFromErrorTest, LogsTheFittedCoefficients)
{
    const TraceLevel trace;
    LogCapture log;
    const ProcChainOpdTrajFromError chain({{0, 100}}, 1, 4);
    chain({0.0f, 0.0f}, {1.0f, 1.0f});
    const auto lines = log.matching("Opd3 Fourier coeff: ");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, spdlog::level::trace);
    EXPECT_TRUE(lines[0].text.find("ProcChainOpdTrajFromError:") != std::string::npos) << lines[0].text;
}

struct RefusalCase
{
    Trajectory initial;
    int ticks;
    std::vector<float> errors;
    std::vector<float> weights;
    std::string message;
};

TEST(OpdTrajFromErrorTest, RefusesInconsistentInputBeforeAnyWork)
{
    // With 0 ticks and one error there are also more holograms than ticks, so the tick check has
    // to come first. The last row has two sizes of 0, which pass the size comparison and must
    // still be refused.
    const std::vector<RefusalCase> cases = {
        {{{0, 1}}, 0, {1.0f}, {1.0f}, "Wrong number of ticks: 0"},
        {{{0, 1}}, -3, {1.0f}, {1.0f}, "Wrong number of ticks: -3"},
        {{{0, 1}},
         2,
         {1.0f, 2.0f, 3.0f},
         {1.0f, 1.0f, 1.0f},
         "Error ! Current implementation of Proc assumes more ticks than holograms !"},
        {{{0, 1}, {1, 2}, {2, 3}},
         2,
         {1.0f},
         {1.0f},
         "Error ! Cannot have an initial trajectory with more steps than ticks !"},
        {{{0, 1}}, 4, {1.0f, 2.0f}, {1.0f}, "Trajectory and weight sizes do not match !"},
        {{{0, 1}}, 4, {}, {}, "Empty arrays are not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Construction stands outside the expected throw: a bad tick count is refused by the call,
        // not here.
        const ProcChainOpdTrajFromError chain(c.initial, 1, c.ticks);
        // The coefficients are logged at trace level; without this the emptiness check below would
        // pass even if the fit had run.
        const TraceLevel trace;
        LogCapture log;
        expectLoggedThrow<RuntimeError>([&] { chain(c.errors, c.weights); }, c.message);
        // Nothing was computed: no coefficient was logged.
        EXPECT_TRUE(log.matching("Opd3 Fourier coeff").empty());
    }
}

TEST(FourierFromTm1TrajTest, LayoutOfTheCoefficientVectors)
{
    for (const std::size_t order : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("order " + std::to_string(order));
        const ProcChainFourierFromTm1Traj chain(order);
        EXPECT_FALSE(chain.isCuda());
        const std::vector<std::pair<float, float>> corrections(12, {1.5f, -0.25f});
        const auto result = chain(corrections, std::vector<float>(12, 2.0f));
        // Vectors 0 and 1 hold the constant and the cosines of the first and second correction,
        // vectors 2 and 3 their sines. The sine of frequency 0 is zero and has no entry, so
        // harmonic i sits at i - 1 there; order 3 gives lengths 4, 4, 3, 3.
        ASSERT_EQ(result[0].size(), order + 1);
        ASSERT_EQ(result[1].size(), order + 1);
        ASSERT_EQ(result[2].size(), order);
        ASSERT_EQ(result[3].size(), order);
        // Constant corrections: the constants, nothing else.
        EXPECT_NEAR(result[0][0], 1.5, 1e-5);
        EXPECT_NEAR(result[1][0], -0.25, 1e-5);
        for (std::size_t i = 1; i <= order; ++i) {
            EXPECT_NEAR(result[0][i], 0.0, 1e-5);
            EXPECT_NEAR(result[1][i], 0.0, 1e-5);
            EXPECT_NEAR(result[2][i - 1], 0.0, 1e-5);
            EXPECT_NEAR(result[3][i - 1], 0.0, 1e-5);
        }
    }
}

TEST(FourierFromTm1TrajTest, SinesAndCosinesGoToTheirVectors)
{
    // first = 1 + 2 cos(2 pi j / M) + 3 sin(2 pi 2j / M), second = -1 + 0.5 sin(2 pi j / M).
    constexpr int M = 16;
    std::vector<std::pair<float, float>> corrections;
    for (int j = 0; j < M; ++j) {
        const double x = 2.0 * std::numbers::pi * j / M;
        corrections.emplace_back(static_cast<float>(1 + 2 * std::cos(x) + 3 * std::sin(2 * x)),
                                 static_cast<float>(-1 + 0.5 * std::sin(x)));
    }
    const auto result = ProcChainFourierFromTm1Traj(2)(corrections, std::vector<float>(M, 1.0f));
    const std::vector<std::vector<double>> expected = {{1, 2, 0}, {-1, 0, 0}, {0, 3}, {0.5, 0}};
    for (std::size_t v = 0; v < 4; ++v) {
        ASSERT_EQ(result[v].size(), expected[v].size()) << "vector " << v;
        for (std::size_t i = 0; i < expected[v].size(); ++i)
            EXPECT_NEAR(result[v][i], expected[v][i], 1e-5) << "vector " << v << ", position " << i;
    }
}

TEST(FourierFromTm1TrajTest, RefusesCorrectionsAndWeightsOfDifferentLengths)
{
    const ProcChainFourierFromTm1Traj chain;
    expectLoggedThrow<RuntimeError>(
        [&] {
            chain({{1.0f, 2.0f}, {3.0f, 4.0f}}, {1.0f});
        },
        "Corrections and weights sizes do not match !");
}

} // namespace
} // namespace zv::test
