// The main mirror's step of the full calibration on the emulated instrument behind the optical
// bench: the wavy search walks the real main mirror until the emulated camera sees the bench's
// laser spot; the PID follow turns the emulated arm. The instrument's own calibration helper runs
// the steps on this thread as device thread.

#include "CalibrationRunFixture.h"
#include <devices/testing/EmulatedInstrumentFixture.h>

#include <definitions/sarnik/appsettings.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <devices/UserErrors.h>
#include <devices/impls/CalibrationHelper.h>
#include <devices/support/ICalibrationError.h>
#include <devices/state/calibration/TM1FCGlobalState.h>
#include <devices/state/calibration/TM1FinalizeState.h>
#include <devices/state/calibration/TM1InitializeState.h>
#include <devices/state/calibration/TM1PIDFollowOnceState.h>
#include <devices/state/calibration/TM1ProdState.h>
#include <devices/state/calibration/TM1State.h>
#include <devices/state/calibration/TM1WavySearchState.h>
#include <devices/state/calibration/Tm1GlobalState.h>
#include <devices/state/calibration/Tm1GlobalStateWrapper.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/ZVControl.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/testbench/OpticalBench.h>
#include <logging/Logger.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/WaitUntil.h>

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>
#include <spdlog/fmt/fmt.h>

#include <QSignalTransition>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using namespace state::calibstate;

constexpr int side = 256;

/// The user's empty-field switch for one test.
class EmptyFov
{
public:
    explicit EmptyFov(bool on) : m_was(appConfig::UserConfig::getInstance()->emptyFOV())
    {
        appConfig::UserConfig::getInstance()->setEmptyFOV(on);
    }
    ~EmptyFov() { appConfig::UserConfig::getInstance()->setEmptyFOV(m_was); }
    EmptyFov(const EmptyFov&) = delete;
    EmptyFov& operator=(const EmptyFov&) = delete;

private:
    bool m_was;
};

/// Mirror gains that centre the bench's spot within a few corrections, the main mirror's y wired
/// against the camera's (the camera's y grows downwards), a walk coarse enough for a small frame.
Configuration stepConfiguration()
{
    Configuration configuration = instrumentConfiguration();
    auto& mirror = configuration.calibration.mems[0];
    mirror.px = 0.002;
    mirror.py = 0.002;
    mirror.stable = 0.08;
    mirror.memsSwap = 0;
    mirror.memsSignY = -1;
    configuration.calibration.wavySearchSpotThreshold = 1000;
    configuration.calibration.searchSpeed = 0.004;
    return configuration;
}

/// The step's outcome as its signals report it.
struct Outcome
{
    bool finished = false;
    std::shared_ptr<QException> error;
    bool done() const { return finished || error != nullptr; }
    /// The user error of a calibration error, else "".
    std::string problem() const
    {
        const auto* calibration = dynamic_cast<const ICalibrationError*>(error.get());
        return calibration != nullptr ? calibration->userError().problem : "";
    }
};

class Tm1StepOnTheBench : public ::testing::Test
{
protected:
    void SetUp() override
    {
        configuration = stepConfiguration();
        instrument = std::make_unique<EmulatedInstrument>(configuration, nullptr, 1000, side, cameraController);
        auto truth = instrument->bench().truth();
        truth.noise = 0;
        instrument->bench().setTruth(truth);
        auto& control = instrument->control();
        control.laser().setLaser(1);
        control.laser().setTemporaryResistance(200);
        // As the step before leaves it: the camera sees the laser spot, not holograms.
        control.laser().setReferenceBeam(false);
        instrument->camera().setMode(CameraMode::Calibration);
        instrument->camera().setCapture(true);
        instrument->sync();
    }

    void TearDown() override
    {
        machine.reset();
        helper.reset();
        instrument.reset();
    }

    /// The instrument's calibration helper for the configuration as it stands.
    void makeHelper()
    {
        helper = std::make_shared<CalibrationHelper>(&instrument->camera(), &instrument->control(), configuration,
                                                     abort, analyser, 0.5, &delays);
    }

    /// The mirror position (in the commands' axes) that centres the spot at an arm position.
    std::array<double, 2> centring(int armPos) const
    {
        const auto star = instrument->bench().tm1Star(2.0 * std::numbers::pi * armPos / 3200.0);
        return {star[0], -star[1]};
    }

    /// A search vector at armPos starting at start, pointing at the spot-centring position.
    SearchVector vectorTowardsTheSpot(int armPos, const Vec2D& start, double norm) const
    {
        const auto target = centring(armPos);
        Vec2D direction(target[0] - start.x, target[1] - start.y);
        direction = direction / std::sqrt(direction * direction);
        SearchVector vector(direction, norm);
        vector.start = start;
        vector.armPos = armPos;
        vector.oscAmp = 0.02;
        return vector;
    }

    /// Runs the given steps in order (each already a child of the machine's parent) until the last
    /// one ends; the outcome of the chain.
    Outcome runChain(const std::vector<FullCalibrationSubState*>& steps, std::chrono::seconds timeout = 180s)
    {
        Outcome outcome;
        auto* done = new QState(&machine->parent());
        auto* failed = new QState(&machine->parent());
        for (std::size_t k = 0; k < steps.size(); ++k) {
            steps[k]->setup(k + 1 < steps.size() ? static_cast<QAbstractState*>(steps[k + 1]) : done, helper, failed);
            QObject::connect(steps[k], &FullCalibrationSubState::finishedWithError,
                             [&outcome](std::shared_ptr<QException> error) { outcome.error = std::move(error); });
        }
        QObject::connect(steps.back(), &FullCalibrationSubState::finished, [&outcome] { outcome.finished = true; });
        machine->start(*steps.front());
        EXPECT_TRUE(zv::test::waitUntil([&] { return outcome.done(); }, timeout));
        return outcome;
    }

    zv::test::RecordingDelayProvider delays;
    Configuration configuration;
    /// The emulated camera's controller; the instrument's default when null.
    std::shared_ptr<MockCameraController> cameraController;
    std::unique_ptr<EmulatedInstrument> instrument;
    HologramsAnalyser analyser{HologramsAnalyser::Dimensions{side, side},
                               HologramsAnalyser::Dimensions{side / 2, side / 2}, 1.0f,
                               [] { return BandPass1024(side / 4.0, side / 4.0, 20, "BP"); }};
    std::atomic<bool> abort{false};
    std::shared_ptr<CalibrationHelper> helper;
    std::unique_ptr<ProcedureMachine> machine = std::make_unique<ProcedureMachine>();
};

TEST_F(Tm1StepOnTheBench, WavySearchFitsTheBenchsPathFromGuessesTakenHighestArmPositionFirst)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    // Eight vectors around the turn, from the centre towards the spot-centring position.
    for (int k = 0; k < 8; ++k)
        configuration.calibration.searchVectors.push_back(vectorTowardsTheSpot(k * 400, {0, 0}, 0.3));
    makeHelper();
    auto* initialize = new TM1InitializeState(&machine->parent());
    auto* search = new TM1WavySearchState(&machine->parent());
    const Outcome outcome = runChain({initialize, search});
    ASSERT_TRUE(outcome.finished) << (outcome.error ? outcome.error->what() : "");

    // Visited from the highest arm position down.
    std::vector<std::string> visits;
    for (const auto& line : log.matching("Wavy search at "))
        visits.push_back(line.text.substr(line.text.find("Wavy search at ")));
    ASSERT_EQ(visits.size(), 8u);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(visits[static_cast<std::size_t>(k)].rfind(
                      "Wavy search at " + std::to_string((7 - k) * 400) + " with short factor 0", 0),
                  0u)
            << visits[static_cast<std::size_t>(k)];

    // The fitted path over the whole turn within 10 % of the bench's.
    const auto& fitted = helper->calibrations().ongoingCalib().tm1Calib;
    double largest = 0;
    for (int step = 0; step < 64; ++step) {
        const auto truth = centring(step * 50);
        largest = std::max(largest, std::hypot(truth[0], truth[1]));
    }
    for (int step = 0; step < 64; ++step) {
        SCOPED_TRACE(step);
        const double theta = 2.0 * std::numbers::pi * step / 64.0;
        double x = fitted.cosX()[0];
        double y = fitted.cosY()[0];
        for (std::size_t order = 1; order < fitted.cosX().size(); ++order) {
            x += fitted.cosX()[order] * std::cos(order * theta) + fitted.sinX()[order - 1] * std::sin(order * theta);
            y += fitted.cosY()[order] * std::cos(order * theta) + fitted.sinY()[order - 1] * std::sin(order * theta);
        }
        const auto truth = centring(step * 50);
        EXPECT_LT(std::hypot(x - truth[0], y - truth[1]), 0.1 * largest);
    }
    // The unit plays the fitted coefficients back.
    instrument->sync();
    EXPECT_NEAR(instrument->bench().state().tm1FourierConstant[0], fitted.cosX()[0], 1e-5);
}

struct ShortFactorCase
{
    std::string name;
    std::string plate;
    bool emptyFov;
    double factor; // as logged with the arm position
    double used;   // as the walk uses it
};

class WavySearchShortFactor : public Tm1StepOnTheBench, public ::testing::WithParamInterface<ShortFactorCase>
{
};

TEST_P(WavySearchShortFactor, ComesFromThePlateModelUnlessTheFieldIsEmpty)
{
    const ShortFactorCase& c = GetParam();
    const zv::test::ScopedLogLevel trace("Devices", spdlog::level::trace);
    zv::test::LogCapture log;
    EmptyFov emptyFov(c.emptyFov);
    auto vector = vectorTowardsTheSpot(0, {0, 0}, 0.3);
    vector.shortFactor4Dish = 0.25;
    vector.shortFactor96Wp = c.plate == "out of range" ? 1.5 : 0.125;
    configuration.calibration.searchVectors = {vector};
    makeHelper();
    const std::string plate =
        c.plate == "out of range" ? boost::uuids::to_string(stage::WellplateCatalogue::model96Wells6mm) : c.plate;
    helper->setWellplateUuid(plate);
    auto* search = new TM1WavySearchState(&machine->parent());
    const Outcome outcome = runChain({search});
    ASSERT_TRUE(outcome.done());
    const std::string logged = fmt::format("Wavy search at 0 with short factor {}", c.factor);
    EXPECT_TRUE(log.contains(logged)) << logged;
    const std::string used = fmt::format("shortFactor={}, shortOffsetX={}, shortOffsetY={}", c.used,
                                         vector.direction.x * (0.3 * c.used), vector.direction.y * (0.3 * c.used));
    EXPECT_TRUE(log.contains(used)) << used;
    EXPECT_EQ(log.contains("Short factor 1.5 not in range [0,1] -> set to 0", spdlog::level::warn),
              c.plate == "out of range");
}

INSTANTIATE_TEST_SUITE_P(
    Plates, WavySearchShortFactor,
    ::testing::Values(
        ShortFactorCase{"FourDish", boost::uuids::to_string(stage::WellplateCatalogue::model4Dish), false, 0.25, 0.25},
        ShortFactorCase{"Wells6mm", boost::uuids::to_string(stage::WellplateCatalogue::model96Wells6mm), false, 0.125,
                        0.125},
        ShortFactorCase{"Wells14mm", boost::uuids::to_string(stage::WellplateCatalogue::model96Wells14mm), false, 0.125,
                        0.125},
        ShortFactorCase{"Unknown", "00000000-0000-0000-0000-000000000001", false, 0, 0},
        ShortFactorCase{"EmptyField", boost::uuids::to_string(stage::WellplateCatalogue::model4Dish), true, 0.25, 0},
        ShortFactorCase{"OutOfRange", "out of range", false, 0, 0}),
    [](const ::testing::TestParamInfo<ShortFactorCase>& info) { return info.param.name; });

TEST_F(Tm1StepOnTheBench, ASpotBehindTheShortenedStartIsFoundByTheBackwardsWalk)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    // The walk starts halfway out; the spot lies a quarter of the way out, behind it.
    const auto target = centring(0);
    const double distance = std::hypot(target[0], target[1]);
    const double norm = 4.0 * distance;
    auto vector = vectorTowardsTheSpot(0, {0, 0}, norm);
    vector.shortFactor4Dish = 0.5;
    configuration.calibration.searchVectors = {vector};
    makeHelper();
    helper->setWellplateUuid(boost::uuids::to_string(stage::WellplateCatalogue::model4Dish));
    auto* search = new TM1WavySearchState(&machine->parent());
    const Outcome outcome = runChain({search});
    ASSERT_TRUE(outcome.finished) << (outcome.error ? outcome.error->what() : "");
    EXPECT_EQ(log.matching("In wavySearch, no spot found.").size(), 1u);
    EXPECT_TRUE(log.contains("Wavysearch falling back strategy", spdlog::level::warn));
    const auto& found = helper->calibrations().ongoingCalib().tm1Calib;
    EXPECT_NEAR(found.cosX()[0], target[0], 0.002);
    EXPECT_NEAR(found.cosY()[0], target[1], 0.002);
}

TEST_F(Tm1StepOnTheBench, ASpotOffBothWalksFailsTheStepWithTheIlluminationBeamLost)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    // Pointing away from the spot: neither walk comes near it.
    auto vector = vectorTowardsTheSpot(0, {0, 0}, 0.2);
    vector.direction = vector.direction * -1.0;
    configuration.calibration.searchVectors = {vector};
    makeHelper();
    auto* search = new TM1WavySearchState(&machine->parent());
    const Outcome outcome = runChain({search});
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.problem(), IlluminationBeamLost().problem);
    EXPECT_EQ(log.matching("In wavySearch, no spot found.").size(), 2u);
    EXPECT_EQ(log.matching("Wavysearch falling back strategy").size(), 1u);
}

TEST_F(Tm1StepOnTheBench, WithoutSearchVectorsTheSearchFailsBeforeSendingAnything)
{
    configuration.calibration.searchVectors.clear();
    makeHelper();
    instrument->sync();
    instrument->unit().clear();
    auto* search = new TM1WavySearchState(&machine->parent());
    const Outcome outcome = runChain({search});
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.problem(), IlluminationBeamLost().problem);
    instrument->sync();
    for (const auto& line : instrument->unit().lines())
        EXPECT_EQ(line.find("MEMS FOU"), std::string::npos) << line;
}

TEST_F(Tm1StepOnTheBench, ACaptureThatNeverSettlesCountsAsALostSpot)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    // A tolerance no error meets: every capture ends at the cap, and the walk goes on past the spot.
    configuration.calibration.mems[0].stable = 0;
    configuration.calibration.wavySearchMaxPidSteps = 4;
    configuration.calibration.searchVectors = {vectorTowardsTheSpot(0, {0, 0}, 0.2)};
    makeHelper();
    auto* search = new TM1WavySearchState(&machine->parent());
    const Outcome outcome = runChain({search});
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.problem(), IlluminationBeamLost().problem);
    EXPECT_FALSE(log.matching("In wavySearch, lost spot: ").empty());
    // The first walk saw the spot: it ends on the limit without the "no spot" line; only the
    // backwards walk, which stays near the start, reports one.
    std::vector<std::string> order;
    for (const auto& line : log.lines()) {
        if (line.text.find("Wavysearch falling back strategy") != std::string::npos)
            order.emplace_back("fallback");
        if (line.text.find("In wavySearch, no spot found.") != std::string::npos)
            order.emplace_back("no spot");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"fallback", "no spot"}));
}

TEST_F(Tm1StepOnTheBench, TheStepsBuildTheirInnerChainWithoutTransitionsOfTheirOwn)
{
    configuration.calibration.searchVectors = {vectorTowardsTheSpot(0, {0, 0}, 0.2)};
    makeHelper();
    auto* next = new QState(&machine->parent());
    auto* error = new QState(&machine->parent());
    auto* full = new TM1State(&machine->parent());
    auto* production = new TM1ProdState(&machine->parent());
    full->setup(next, helper, error);
    production->setup(next, helper, error);
    const auto children = [](const QState& state) {
        std::vector<std::string> names;
        for (const auto* child : state.findChildren<QAbstractState*>(Qt::FindDirectChildrenOnly))
            names.push_back(child->objectName().toStdString());
        return names;
    };
    EXPECT_EQ(children(*full),
              (std::vector<std::string>{"TM1Initialize", "TM1WavySearch", "TM1FCGlobal", "TM1Finalize"}));
    EXPECT_EQ(children(*production),
              (std::vector<std::string>{"TM1Initialize", "TM1WavySearch", "TM1PIDFollowOnce", "TM1Finalize"}));
    EXPECT_TRUE(full->transitions().isEmpty());
    EXPECT_TRUE(production->transitions().isEmpty());
    EXPECT_EQ(full->initialState()->objectName(), "TM1Initialize");

    auto* global = full->findChild<TM1FCGlobalState*>();
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(global->transitions().isEmpty());
    EXPECT_EQ(children(*global),
              (std::vector<std::string>{"TM1FCGlobalRun", "TM1FCGlobalInit", "TM1FCGlobalFinalize"}));
    EXPECT_EQ(global->initialState()->objectName(), "TM1FCGlobalInit");
    auto& run = global->run();
    EXPECT_EQ(run.initialState(), &run.global());
    // The correction's result, error, abort and non-convergence leave the wrapper.
    EXPECT_EQ(run.transitions().size(), 4);
    auto* finalize = global->findChild<QAbstractState*>("TM1FCGlobalFinalize", Qt::FindDirectChildrenOnly);
    auto* failure = run.findChild<QAbstractState*>("TM1FCGlobalFinalizeWithError", Qt::FindDirectChildrenOnly);
    ASSERT_NE(failure, nullptr);
    int toFinalize = 0;
    int toFailure = 0;
    for (const auto* transition : run.transitions()) {
        toFinalize += transition->targetState() == finalize ? 1 : 0;
        toFailure += transition->targetState() == failure ? 1 : 0;
    }
    EXPECT_EQ(toFinalize, 1);
    EXPECT_EQ(toFailure, 3);
}

/// The follow on the bench: a spot near the centre over the whole turn, n search vectors, the
/// spot shown only from the given attempt of the follow on (each attempt centres the mirror first).
class PidFollowOnTheBench : public Tm1StepOnTheBench
{
protected:
    void prepare(std::size_t vectors, int visibleFromAttempt)
    {
        auto truth = instrument->bench().truth();
        truth.tm1Constant = {0.01, -0.005};
        truth.tm1Cos = {};
        truth.tm1Sin = {};
        truth.apertureRadius = visibleFromAttempt <= 1 ? 300 : 0;
        configuration.calibration.motorSlowPace = 1;
        instrument->bench().setTruth(truth);
        for (std::size_t k = 0; k < vectors; ++k)
            configuration.calibration.searchVectors.push_back(
                vectorTowardsTheSpot(static_cast<int>(k) * 400, {0, 0}, 0.2));
        makeHelper();
        // The step centres the mirror once, then once per attempt; the unit takes the line before
        // the step grabs its next frame.
        instrument->unit().setLineObserver([this, visibleFromAttempt](const std::string& line) {
            if (line.rfind("MEMS XY", 0) != 0)
                return;
            std::istringstream values(line.substr(7));
            double x = 1;
            double y = 1;
            values >> x >> y;
            if (x != 0 || y != 0)
                return;
            if (++centred == visibleFromAttempt + 1) {
                auto shown = instrument->bench().truth();
                shown.apertureRadius = 300;
                instrument->bench().setTruth(shown);
            }
        });
        instrument->unit().clear();
    }

    void TearDown() override
    {
        instrument->unit().setLineObserver(nullptr);
        Tm1StepOnTheBench::TearDown();
    }

    /// Mirror-centring lines the unit took (the observer is called on the port's thread).
    std::atomic<int> centred{0};

    /// Whether the unit took line, and the index of its last taking among the lines taken.
    std::optional<std::size_t> indexOf(const std::string& line) const
    {
        const auto lines = instrument->unit().lines();
        for (std::size_t k = lines.size(); k-- > 0;)
            if (lines[k] == line)
                return k;
        return std::nullopt;
    }
};

TEST_F(PidFollowOnTheBench, TwoLostSpotsThenAWholeTurnAddsTheTurnToTheOngoingCoefficients)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    prepare(4, 3);
    helper->carrierWaveMaxPos().reset();
    // Coefficients of order 0 that the follow's result is added to.
    helper->calibrations().ongoingCalib().tm1Calib = CalibRoiParams::tm1Calib_t({0.3}, {0.2}, {}, {});
    auto* follow = new TM1PIDFollowOnceState(&machine->parent());
    const Outcome outcome = runChain({follow});
    ASSERT_TRUE(outcome.finished) << (outcome.error ? outcome.error->what() : "");
    EXPECT_TRUE(log.contains("lost spot 1 times!"));
    EXPECT_TRUE(log.contains("lost spot 2 times!"));
    EXPECT_FALSE(log.contains("lost spot 3 times!"));
    EXPECT_TRUE(log.contains("finished with 2", spdlog::level::debug));
    // The turn starts at three quarters of the arm's ticks with four vectors.
    EXPECT_TRUE(indexOf("MOT HOME 1 2400"));
    // Added, not replaced: the mirror moved from the centre towards the spot at (0.01, 0.005).
    const auto& ongoing = helper->calibrations().ongoingCalib().tm1Calib;
    EXPECT_GT(ongoing.cosX()[0], 0.3);
    EXPECT_LT(ongoing.cosX()[0], 0.3 + 0.011);
    EXPECT_GT(ongoing.cosY()[0], 0.2);
    EXPECT_LT(ongoing.cosY()[0], 0.2 + 0.006);
    instrument->sync();
    EXPECT_NEAR(instrument->bench().state().tm1FourierConstant[0], ongoing.cosX()[0], 1e-5);
    // The carrier-wave maximum is unknown: the full-turn position is left alone.
    for (const auto& line : instrument->unit().lines())
        EXPECT_NE(line.rfind("FT SET", 0), 0u) << line;
}

TEST_F(PidFollowOnTheBench, ThreeLostSpotsFailWithTheLaserSpotLostAndTheFullTurnPositionRestored)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    prepare(3, 4);
    instrument->control().arm().setFullTurnPosition(1234);
    helper->carrierWaveMaxPos() = 900;
    auto* follow = new TM1PIDFollowOnceState(&machine->parent());
    const Outcome outcome = runChain({follow});
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.problem(), LaserSpotLost().problem);
    EXPECT_TRUE(log.contains("lost spot 3 times!"));
    EXPECT_TRUE(log.contains("finished with 3", spdlog::level::debug));
    EXPECT_TRUE(log.contains("Could not follow TM1 trajectory. Aborting.", spdlog::level::err));
    EXPECT_TRUE(indexOf("MOT HOME 1 2133")) << "round(3200 * 2 / 3)";
    const auto zeroed = indexOf("FT SET 0");
    const auto restored = indexOf("FT SET 1234");
    ASSERT_TRUE(zeroed);
    ASSERT_TRUE(restored);
    EXPECT_LT(*zeroed, *restored);
    EXPECT_EQ(instrument->control().arm().fullTurnPosition(), 1234);
}

TEST_F(PidFollowOnTheBench, OneVectorStartsTheTurnAtZeroAndNoVectorIsACalibrationError)
{
    prepare(1, 1);
    auto* follow = new TM1PIDFollowOnceState(&machine->parent());
    const Outcome outcome = runChain({follow});
    EXPECT_TRUE(outcome.finished) << (outcome.error ? outcome.error->what() : "");
    EXPECT_TRUE(indexOf("MOT HOME 1 0"));

    configuration.calibration.searchVectors.clear();
    makeHelper();
    machine = std::make_unique<ProcedureMachine>();
    auto* again = new TM1PIDFollowOnceState(&machine->parent());
    const Outcome refused = runChain({again});
    ASSERT_NE(refused.error, nullptr);
    EXPECT_NE(dynamic_cast<const ICalibrationError*>(refused.error.get()), nullptr) << refused.error->what();
}

TEST_F(PidFollowOnTheBench, AnAbortWhileFollowingRestoresTheFullTurnPositionFirst)
{
    prepare(2, 1);
    instrument->control().arm().setFullTurnPosition(700);
    helper->carrierWaveMaxPos() = 900;
    // The abort arrives with the first correction of the mirror.
    instrument->unit().setLineObserver([this](const std::string& line) {
        if (line.rfind("MEMS XY", 0) == 0 && line.find_first_of("123456789") != std::string::npos)
            abort = true;
    });
    auto* follow = new TM1PIDFollowOnceState(&machine->parent());
    const Outcome outcome = runChain({follow});
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_NE(dynamic_cast<const CalibrationInterrupted*>(outcome.error.get()), nullptr) << outcome.error->what();
    EXPECT_EQ(instrument->control().arm().fullTurnPosition(), 700);
}

/// The follow on a bench whose arm never completes a turn: the emulated unit reports a full turn
/// after a hundred thousand images only.
class PidFollowWithoutTurns : public PidFollowOnTheBench
{
protected:
    PidFollowWithoutTurns() { cameraController = std::make_shared<MockCameraController>(100000, 100); }

    /// The follow's set-up with the arm turning `turnsPerSecond` and standing at fullTurnPosition.
    void prepareSlowArm(double turnsPerSecond, int fullTurnPosition)
    {
        prepare(2, 4);
        configuration.calibration.motorSlowPace = turnsPerSecond;
        makeHelper();
        instrument->control().arm().setFullTurnPosition(fullTurnPosition);
        helper->carrierWaveMaxPos() = 900;
    }
};

TEST_F(PidFollowWithoutTurns, TheWaitForTheNextTurnRunsOutAfterTwoTurnTimesAndFailsTheFollow)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    // Ten turns a second: the wait ends after 0.2 s without a turn.
    prepareSlowArm(10, 1234);
    auto* follow = new TM1PIDFollowOnceState(&machine->parent());
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = runChain({follow});
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.problem(), LaserSpotLost().problem);
    EXPECT_TRUE(log.contains("No full turn of the arm within 0.2 s after the lost spot", spdlog::level::warn));
    // One lost spot, then no further attempt: the follow gives up as after a third.
    EXPECT_TRUE(log.contains("lost spot 1 times!"));
    EXPECT_FALSE(log.contains("lost spot 2 times!"));
    EXPECT_TRUE(log.contains("finished with 3", spdlog::level::debug));
    // The wait for the turn's signal held out its two turn times before it gave up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(instrument->control().arm().fullTurnPosition(), 1234);
}

TEST_F(PidFollowWithoutTurns, AnAbortDuringTheWaitForTheNextTurnEndsItWithTheFullTurnPositionRestored)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    // A turn every 100 s: only the abort can end the wait within the test's time.
    prepareSlowArm(0.01, 700);
    std::jthread aborter([this, &log](std::stop_token stop) {
        while (!stop.stop_requested() && !log.contains("lost spot 1 times!"))
            std::this_thread::sleep_for(5ms);
        abort = true;
    });
    auto* follow = new TM1PIDFollowOnceState(&machine->parent());
    const Outcome outcome = runChain({follow}, 30s);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_NE(dynamic_cast<const CalibrationInterrupted*>(outcome.error.get()), nullptr) << outcome.error->what();
    EXPECT_FALSE(log.contains("No full turn of the arm within"));
    EXPECT_EQ(instrument->control().arm().fullTurnPosition(), 700);
}

} // namespace
} // namespace zv::devices::test
