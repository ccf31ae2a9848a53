// The TM1 and OPD3 global corrections and the calibration checks end to end: the real full-turn
// machine on this thread as device thread, the instrument's calibration helper with its
// calibration hardware over the emulated camera and control unit behind the optical bench, and
// the holograms analyser's own chains on the GPU layer's host back-end. The bench's truth is what
// the corrections must find.

#include "CalibrationRunFixture.h"
#include <devices/testing/EmulatedInstrumentFixture.h>
#include <devices/testing/Tm1GlobalBench.h>

#include <algochain/testing/GpuFixture.h>
#include <devices/impls/CalibrationHelper.h>
#include <devices/state/calibration/CalibCheckState.h>
#include <testsupport/LogCapture.h>
#include <devices/state/calibration/Opd3GlobalState.h>
#include <devices/state/calibration/Tm1GlobalState.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::calibstate::Opd3GlobalState;
using state::calibstate::Tm1GlobalState;

constexpr std::size_t side = 256;

class GlobalCorrectionOnTheBench : public zv::test::GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        configuration = tm1GlobalConfiguration();
        instrument = std::make_unique<EmulatedInstrument>(configuration, nullptr, 1000, static_cast<int>(side));
        prepareTm1GlobalBench(*instrument);
        analyser = benchAnalyser(*instrument, side);
        makeHelper();
    }

    /// The instrument's calibration helper for the configuration as it stands.
    void makeHelper()
    {
        helper = std::make_shared<CalibrationHelper>(&instrument->camera(), &instrument->control(), configuration,
                                                     abort, *analyser, 0.5);
    }

    void TearDown() override
    {
        machine.reset();
        helper.reset();
        analyser.reset();
        instrument.reset();
        GpuFixture::TearDown();
    }

    zv::test::ScopedEnv planner{"ZV_FFTW_PLANNER", "estimate"};
    Configuration configuration;
    std::unique_ptr<EmulatedInstrument> instrument;
    std::unique_ptr<HologramsAnalyser> analyser;
    std::atomic<bool> abort{false};
    std::shared_ptr<CalibrationHelper> helper;
    std::unique_ptr<ProcedureMachine> machine = std::make_unique<ProcedureMachine>();
};

TEST_F(GlobalCorrectionOnTheBench, Tm1FindsTheTruthsHarmonics)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    DiagnosticsFile diagnostics;
    auto truth = instrument->bench().truth();
    truth.tm1Constant = {0.11, -0.06};
    truth.tm1Cos[0] = {0.025, 0.004};
    truth.tm1Sin[1] = {0.008, -0.005};
    instrument->bench().setTruth(truth);

    auto* state = new Tm1GlobalState(machine->parent());
    state->setup(helper, *analyser);
    state->setCalib(CalibRoiParams());
    std::string outcome;
    std::optional<CalibRoiParams::tm1Calib_t> found;
    QObject::connect(state, &Tm1GlobalState::updatedTm1Calib, [&](const CalibRoiParams::tm1Calib_t& coefficients) {
        outcome = "updated";
        found = coefficients;
    });
    QObject::connect(state, &Tm1GlobalState::failedToConverge, [&] { outcome = "failed"; });
    QObject::connect(state, &Tm1GlobalState::errorSignal,
                     [&](const ZVError& error) { outcome = "error " + error.problem; });
    machine->start(*state);
    ASSERT_TRUE(zv::test::waitUntil([&] { return !outcome.empty(); }, 120s));
    ASSERT_EQ(outcome, "updated");
    const auto codes = DiagnosticsFile::valuesOf(diagnostics.rows(), "tm1_calib");
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), "0");
    ASSERT_TRUE(found);
    // Orders 0 to 2 of the truth, each coefficient within 5 % of the largest of its order.
    const std::vector<std::pair<std::vector<double>, std::vector<double>>> orders = {
        {{truth.tm1Constant[0], truth.tm1Constant[1]}, {found->cosX()[0], found->cosY()[0]}},
        {{truth.tm1Cos[0][0], truth.tm1Cos[0][1], truth.tm1Sin[0][0], truth.tm1Sin[0][1]},
         {found->cosX()[1], found->cosY()[1], found->sinX()[0], found->sinY()[0]}},
        {{truth.tm1Cos[1][0], truth.tm1Cos[1][1], truth.tm1Sin[1][0], truth.tm1Sin[1][1]},
         {found->cosX()[2], found->cosY()[2], found->sinX()[1], found->sinY()[1]}},
    };
    for (std::size_t order = 0; order < orders.size(); ++order) {
        SCOPED_TRACE(order);
        const auto& [expected, got] = orders[order];
        double largest = 0;
        for (const double value : expected)
            largest = std::max(largest, std::abs(value));
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(got[i], expected[i], 0.05 * largest) << i;
    }
    // The coefficients found are those the unit plays back.
    const auto played = instrument->bench().state();
    EXPECT_NEAR(played.tm1FourierConstant[0], found->cosX()[0], 1e-5);
    EXPECT_NEAR(played.tm1FourierCos[1][1], found->cosY()[2], 1e-5);
}

/// The bench's optical path of best coherence at an arm tick, in the trajectory's steps: the unit
/// here has no origin of its own, so a trajectory's positions are the wire's.
double bestOpd(const bench::OpticalBench& bench, int tick)
{
    return bench.opdStar(2.0 * std::numbers::pi * tick / bench.optics().armStepsPerTurn) + bench.truth().opdZeroOffset;
}

TEST_F(GlobalCorrectionOnTheBench, Opd3BringsATrajectoryOffByThreeStepsOntoTheTruth)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    DiagnosticsFile diagnostics;
    const int ticks = configuration.control.ticks;
    useBenchOpd3Criteria(configuration);
    // Ten turns, as the run's configuration gives the correction: the path's error reads about 0.7
    // of a step 3 steps off, and each turn takes a fifth of it or less.
    configuration.calibration.opd3Global.maxIter = 10;
    // The path across the field as the analyser reads a visibility peak; the unit's travel ends
    // at 650 steps: the bench's path of best coherence lies within it.
    bench::givePathAcrossField(instrument->bench());
    {
        auto truth = instrument->bench().truth();
        truth.opdZeroOffset = 0;
        instrument->bench().setTruth(truth);
    }
    makeHelper();
    CalibRoiParams start;
    for (int k = 0; k < 60; ++k) {
        const int tick = k * ticks / 60;
        start.opdTraj.insert(tick, static_cast<int>(std::lround(bestOpd(instrument->bench(), tick))) + 3);
    }
    auto* state = new Opd3GlobalState(machine->parent());
    state->setup(helper, *analyser);
    state->setCalib(start);
    std::string outcome;
    std::optional<CalibRoiParams::opdTraj_t> found;
    std::optional<CalibrationQuality> quality;
    QObject::connect(state, &Opd3GlobalState::updatedOpdTrajCalib,
                     [&](const CalibRoiParams::opdTraj_t& trajectory, CalibrationQuality graded) {
                         outcome = "updated";
                         found = trajectory;
                         quality = graded;
                     });
    QObject::connect(state, &Opd3GlobalState::failedToConverge, [&] { outcome = "failed"; });
    QObject::connect(state, &Opd3GlobalState::errorSignal,
                     [&](const ZVError& error) { outcome = "error " + error.problem; });
    machine->start(*state);
    ASSERT_TRUE(zv::test::waitUntil([&] { return !outcome.empty(); }, 120s));
    ASSERT_EQ(outcome, "updated");
    ASSERT_TRUE(found);
    double squares = 0;
    for (int k = 0; k < 60; ++k) {
        const int tick = k * ticks / 60;
        const double error = found->opdValueAtArmPosition(tick, 0) - bestOpd(instrument->bench(), tick);
        squares += error * error;
    }
    EXPECT_LT(std::sqrt(squares / 60), 1.0);
    EXPECT_EQ(quality, CalibrationQuality::High);
    const auto codes = DiagnosticsFile::valuesOf(diagnostics.rows(), "opd3_calib");
    ASSERT_GE(codes.size(), 2u) << "the first turn must not pass";
    EXPECT_EQ(codes.front(), "1");
    EXPECT_EQ(codes.back(), "0");
}

/// One calibration check on a machine of its own, its outcome recorded.
struct CheckOnTheBench
{
    CheckOnTheBench(const std::shared_ptr<CalibrationHelper>& helper, HologramsAnalyser& analyser,
                    const CalibRoiParams& params, bool post)
        : state(new state::calibstate::CalibCheckState(machine.parent(), params, post))
    {
        using state::calibstate::CalibCheckState;
        state->setup(helper, analyser);
        QObject::connect(state, &CalibCheckState::calibrationValues, [this](float value) { target = value; });
        QObject::connect(state, &CalibCheckState::result, [this](const CalibCheckResult& r) { result = r; });
        QObject::connect(state, &CalibCheckState::validCalibration, [this] { outcome = "valid"; });
        QObject::connect(state, &CalibCheckState::invalidCalibration, [this] { outcome = "invalid"; });
        QObject::connect(state, &CalibCheckState::errorSignal,
                         [this](const ZVError& error) { outcome = "error " + error.problem; });
    }

    void run()
    {
        machine.start(*state);
        ASSERT_TRUE(zv::test::waitUntil([this] { return !outcome.empty(); }, 60s));
    }

    ProcedureMachine machine;
    state::calibstate::CalibCheckState* state;
    std::optional<float> target;
    std::optional<CalibCheckResult> result;
    std::string outcome;
};

TEST_F(GlobalCorrectionOnTheBench, ThePostCheckSetsATargetThePreCheckMeetsUntilTheOpticalPathMoves)
{
    configuration.calibration.opd3Global.calibMinImages = 25;
    configuration.calibration.opd3Global.meanCoherenceThreshold = 10;
    makeHelper();
    auto truth = instrument->bench().truth();
    truth.opdZeroOffset = 0;
    instrument->bench().setTruth(truth);
    CalibRoiParams params;
    const int ticks = configuration.control.ticks;
    for (int k = 0; k < 60; ++k) {
        const int tick = k * ticks / 60;
        params.opdTraj.insert(tick, static_cast<int>(std::lround(bestOpd(instrument->bench(), tick))));
    }
    params.opdPos = static_cast<int>(truth.opdConstant);

    CheckOnTheBench post(helper, *analyser, params, true);
    post.run();
    ASSERT_EQ(post.outcome, "valid");
    ASSERT_TRUE(post.target);
    ASSERT_TRUE(post.result);
    // One turn of 30 images: an image and the unit's pass report come from different threads, so
    // on a loaded machine an image near the pass may fall on either side of it.
    EXPECT_NEAR(static_cast<double>(post.result->meanCoherences.size()), 30.0, 15.0);
    EXPECT_EQ(post.result->accepted, post.result->meanCoherences.size());
    EXPECT_GT(*post.target, 10.0f);

    // The post-check's turn serves the pre-check that follows.
    zv::test::LogCapture log;
    CheckOnTheBench pre(helper, *analyser, params, false);
    pre.state->setTarget(*post.target);
    pre.run();
    EXPECT_EQ(pre.outcome, "valid");
    EXPECT_TRUE(log.contains("PreCalibCheckState - Using holograms from previous state!"));

    // Five coherence lengths away the fringes are gone: a new turn fails the same target.
    analyser->invalidateData();
    truth.opdConstant += 5 * truth.coherenceLength;
    instrument->bench().setTruth(truth);
    CheckOnTheBench moved(helper, *analyser, params, false);
    moved.state->setTarget(*post.target);
    moved.run();
    EXPECT_EQ(moved.outcome, "invalid");
    ASSERT_TRUE(moved.result);
    EXPECT_NEAR(static_cast<double>(moved.result->meanCoherences.size()), 30.0, 15.0);
    EXPECT_LT(moved.result->meanCoh, 0.8f * *post.target);
}

} // namespace
} // namespace zv::devices::test
