// The global correction inside the main mirror's step, on the emulated instrument behind the optical
// bench: the real TM1 global correction over full turns of the emulated arm, the holograms analyser's
// own chains on the GPU layer's host back-end, the instrument's calibration helper, on this thread as
// device thread.

#include "CalibrationRunFixture.h"
#include <devices/testing/EmulatedInstrumentFixture.h>
#include <devices/testing/Tm1GlobalBench.h>

#include <algochain/testing/GpuFixture.h>
#include <devices/UserErrors.h>
#include <devices/impls/CalibrationHelper.h>
#include <devices/support/ICalibrationError.h>
#include <devices/state/calibration/TM1FCGlobalState.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/WaitUntil.h>

#include <QFutureInterface>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::calibstate::FullCalibrationSubState;
using state::calibstate::TM1FCGlobalState;

constexpr std::size_t side = 256;

class Tm1GlobalStepOnTheBench : public zv::test::GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        configuration = tm1GlobalConfiguration();
        instrument = std::make_unique<EmulatedInstrument>(configuration, nullptr, 1000, static_cast<int>(side));
        prepareTm1GlobalBench(*instrument);
        auto truth = instrument->bench().truth();
        truth.tm1Constant = {0.08, -0.04};
        truth.tm1Cos[0] = {0.02, 0.003};
        instrument->bench().setTruth(truth);
        analyser = benchAnalyser(*instrument, side);
    }

    void TearDown() override
    {
        machine.reset();
        helper.reset();
        analyser.reset();
        instrument.reset();
        GpuFixture::TearDown();
    }

    /// Runs the step from a fresh helper until it leaves for its next state or fails.
    void run()
    {
        helper = std::make_shared<CalibrationHelper>(&instrument->camera(), &instrument->control(), configuration,
                                                     abort, *analyser, 0.5);
        helper->calibrationFutureInterface()->reportStarted();
        helper->calibrations().ongoingCalib().tm1Calib = start;
        auto* step = new TM1FCGlobalState(&machine->parent());
        auto* next = new QState(&machine->parent());
        auto* failed = new QState(&machine->parent());
        step->setup(next, helper, failed);
        QObject::connect(next, &QState::entered, [this] { finished = true; });
        for (auto* inner : step->findChildren<FullCalibrationSubState*>())
            QObject::connect(inner, &FullCalibrationSubState::finishedWithError,
                             [this](std::shared_ptr<QException> e) { error = std::move(e); });
        machine->start(*step);
        ASSERT_TRUE(zv::test::waitUntil([this] { return finished || error != nullptr; }, 120s));
    }

    zv::test::ScopedEnv planner{"ZV_FFTW_PLANNER", "estimate"};
    Configuration configuration;
    std::unique_ptr<EmulatedInstrument> instrument;
    std::unique_ptr<HologramsAnalyser> analyser;
    std::atomic<bool> abort{false};
    std::shared_ptr<CalibrationHelper> helper;
    std::unique_ptr<ProcedureMachine> machine = std::make_unique<ProcedureMachine>();
    CalibRoiParams::tm1Calib_t start{{0.05, 0.0, 0.0}, {-0.02, 0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
    bool finished = false;
    std::shared_ptr<QException> error;
};

TEST_F(Tm1GlobalStepOnTheBench, TheCorrectionsResultReplacesTheOngoingCoefficients)
{
    run();
    ASSERT_TRUE(finished) << (error ? error->what() : "");
    EXPECT_EQ(helper->calibrationFutureInterface()->progressValue(), 3);
    const auto truth = instrument->bench().truth();
    const auto& ongoing = helper->calibrations().ongoingCalib().tm1Calib;
    // Replaced, not added to the starting coefficients: the bench's path, orders 0 and 1.
    const double largest0 = std::max(std::abs(truth.tm1Constant[0]), std::abs(truth.tm1Constant[1]));
    EXPECT_NEAR(ongoing.cosX()[0], truth.tm1Constant[0], 0.05 * largest0);
    EXPECT_NEAR(ongoing.cosY()[0], truth.tm1Constant[1], 0.05 * largest0);
    const double largest1 = std::max(std::abs(truth.tm1Cos[0][0]), std::abs(truth.tm1Sin[0][1]));
    EXPECT_NEAR(ongoing.cosX()[1], truth.tm1Cos[0][0], 0.05 * largest1);
    EXPECT_NEAR(ongoing.sinY()[0], truth.tm1Sin[0][1], 0.05 * largest1);
    // The unit plays them back.
    instrument->sync();
    EXPECT_NEAR(instrument->bench().state().tm1FourierConstant[0], ongoing.cosX()[0], 1e-5);
}

TEST_F(Tm1GlobalStepOnTheBench, ACorrectionThatDoesNotConvergeFailsWithTheGlobalConvergenceError)
{
    // One turn cannot meet a criterion of zero.
    configuration.calibration.tm1Global.maxIter = 1;
    configuration.calibration.tm1Global.calibCrit = 0;
    run();
    ASSERT_NE(error, nullptr);
    const auto* calibration = dynamic_cast<const CalibrationTm1GlobalError*>(error.get());
    ASSERT_NE(calibration, nullptr) << error->what();
    EXPECT_EQ(calibration->userError().problem, Tm1GlobalConvergence().problem);
    EXPECT_FALSE(finished);
    // The ongoing coefficients are left as they were.
    EXPECT_FALSE(helper->calibrations().ongoingCalib().tm1Calib != start);
}

} // namespace
} // namespace zv::devices::test
