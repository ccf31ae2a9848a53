// The software autofocus and the single hologram set, each in a machine of its own on the test's
// thread: with scripted focus offsets over an analyser of plain chains (the ordering, the stage
// moves and the reuse of the set), and over a turn of the emulated control unit and camera behind
// the optical bench, reconstructed by the algorithm library's volume generator on the host back-end.

#include <devices/testing/EmulatedInstrumentFixture.h>
#include "TestCalibrationHelper.h"

#include "devices/UserErrors.h"
#include "devices/support/HologramsAnalyser.h"
#include "devices/state/Autofocus2StateImpl.h"
#include "devices/state/AutofocusState2.h"
#include "devices/state/HoloOneState.h"

#include <algochain/VolumeGeneratorFactory.h>
#include <definitions/sarnik/zv_paths.h>
#include <algochain/bestFocusFinder/BestFocusFinderFactory.h>
#include <algochain/testing/GpuFixture.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/EventLoop.h>
#include <testsupport/LogCapture.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFinalState>
#include <QTimer>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::Autofocus2StateImpl;
using state::AutofocusState2;
using state::HardwareAbstraction;
using state::HoloOneState;
using Level = HologramsAnalyser::Level;

/// The application's name for the lifetime of the object.
class ScopedApplicationName
{
public:
    explicit ScopedApplicationName(const QString& name) : m_saved(QCoreApplication::applicationName())
    {
        QCoreApplication::setApplicationName(name);
    }
    ~ScopedApplicationName() { QCoreApplication::setApplicationName(m_saved); }
    ScopedApplicationName(const ScopedApplicationName&) = delete;
    ScopedApplicationName& operator=(const ScopedApplicationName&) = delete;

private:
    QString m_saved;
};

/// A finder that answers the offset it is told.
struct ScriptedFinder : IBestFocusFinder
{
    explicit ScriptedFinder(int offset) : offset(offset) {}
    int find(const float*) override
    {
        ++calls;
        return offset;
    }
    int offset;
    int calls = 0;
};

/// Chains that only keep each hologram's first byte: enough for the analyser to hold a set.
class PlainChains : public HologramsAnalyser::Chains
{
public:
    void rewind() override { m_next = 0; }
    float* upload(const unsigned char* hologram) override
    {
        if (m_next == m_buffers.size())
            m_buffers.push_back(std::make_unique<float>());
        float* buffer = m_buffers[m_next++].get();
        *buffer = static_cast<float>(hologram[0]);
        return buffer;
    }
    std::array<float, 3> tm1(const float* image) override { return {*image, *image, 1}; }
    std::tuple<int, int, int, float*> polar(float* image, const std::array<double, 3>&) override
    {
        return {1, 2, 0, image};
    }
    bool hasCalibData() const override { return false; }
    algochain::parameters::ResultProcChainHologramToCalibData calibData(const float*, bool) override { return {}; }
    void buildCalibData(const ReconstructionData::CameraPixelSize&) override {}

private:
    std::size_t m_next = 0;
    std::vector<std::unique_ptr<float>> m_buffers;
};

/// The test hardware that records which caller prepared and restored it, and may fail to prepare
/// as a lost control unit does (reported through connectionLost, answered false).
class RecordingHardware : public TestHardware
{
public:
    bool initialise(Caller caller, const CalibRoiParams*, const CalibGlobalParams*) override
    {
        initialised.push_back(caller);
        if (failInitialise) {
            emit connectionLost(ControlDisconnection());
            return false;
        }
        return true;
    }
    void finalise(Caller caller) override { finalised.push_back(caller); }
    void sendArmToPreparationPos() override { ++armMoves; }

    std::vector<Caller> initialised;
    std::vector<Caller> finalised;
    int armMoves = 0;
    bool failInitialise = false;
};

/// One full-turn state in a machine of its own: the sub-states it enters, in order, and its end.
class Harness
{
public:
    template <class State>
    void watch(State* state)
    {
        machine.setInitialState(state);
        QObject::connect(&machine, &QStateMachine::finished, &machine, [this] { ended = true; });
        auto* end = new QFinalState(&machine);
        state->addTransition(state, &QState::finished, end);
        for (auto* child : state->template findChildren<QAbstractState*>(QString(), Qt::FindDirectChildrenOnly))
            QObject::connect(child, &QAbstractState::entered, &machine,
                             [this, child] { entered.push_back(child->objectName().toStdString()); });
        QObject::connect(state, &state::BaseFullTurnState::errorSignal, &machine,
                         [this](const ZVError& e) { errors.push_back(e); });
        QObject::connect(state, &state::BaseFullTurnState::abortedSignal, &machine, [this] { ++aborts; });
    }
    void start()
    {
        entered.clear();
        errors.clear();
        ended = false;
        machine.start();
    }
    bool waitEnded(std::chrono::milliseconds timeout = 10s)
    {
        return testing::processEventsUntil([this] { return ended; }, timeout);
    }
    bool waitEntered(const std::string& name, std::chrono::milliseconds timeout = 10s)
    {
        return testing::processEventsUntil(
            [this, &name] { return std::find(entered.begin(), entered.end(), name) != entered.end(); }, timeout);
    }

    TraceableStateMachine machine{QStringLiteral("test")};
    std::vector<std::string> entered;
    std::vector<ZVError> errors;
    int aborts = 0;
    bool ended = false;
};

using Strings = std::vector<std::string>;

/// Reconstruction settings of the given slice depth and medium index; 96 slices and the
/// regularisation on, as an acquisition could ask for.
AlgorithmSettings reconstructionSettings(double voxelDepth, double medium)
{
    auto data = makeDefaultReconstructionData();
    data.mountingMediumRI().setValue(RIType(medium));
    auto reconstruction = makeDefaultReconstructionSettings();
    reconstruction.voxelDepth().setValue(Distance(voxelDepth));
    return AlgorithmSettings(data, reconstruction, RegularizationSettings(), MipSettings());
}

// --- The arithmetic and the application rule -------------------------------------------------

TEST(SoftwareAutofocusArithmetic, TheStageMovesTheNegatedOffsetInSlicesOverTheMediumIndex)
{
    struct Case
    {
        int offset;
        double voxelDepth;
        double medium;
        double micrometres;
    };
    for (const Case& c : {Case{10, 0.2e-6, 1.33, -1.50376}, Case{-7, 0.2e-6, 1.33, 1.05263}, Case{3, 0.4e-6, 1.0, -1.2},
                          Case{0, 0.2e-6, 1.33, 0.0}, Case{1, 0.1e-6, 1.337, -0.07479}}) {
        SCOPED_TRACE(c.offset);
        const double um = Autofocus2StateImpl::displacementMicrometres(c.offset, c.voxelDepth, 1.0 / c.medium);
        EXPECT_NEAR(um, c.micrometres, 0.5e-5);
    }
}

TEST(SoftwareAutofocusArithmetic, OnlyKelvoAndTestProgramsMayRunItWhenSwitchedOn)
{
    struct Case
    {
        const char* name;
        bool on;
        bool allowed;
    };
    for (const Case& c : {Case{"Kelvo", true, true}, Case{"testAutofocus", true, true}, Case{"test", true, true},
                          Case{"Kelvo", false, false}, Case{"testX", false, false}, Case{"kelvo", true, false},
                          Case{"KelvoX", true, false}, Case{"Acquire", true, false}, Case{"devices_tests", true, false},
                          Case{"", true, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AutofocusState2::allowedFor(QString::fromUtf8(c.name), c.on), c.allowed);
    }
}

// --- Scripted offsets over an analyser of plain chains ---------------------------------------

constexpr std::size_t SMALL = 4;

PlaneData<unsigned char> marked(unsigned char marker)
{
    PlaneData<unsigned char> hologram(SMALL, SMALL);
    std::memset(hologram.data(), marker, SMALL * SMALL);
    return hologram;
}

class ScriptedStates : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application configuration is read from the user's configuration folder.
        boost::filesystem::create_directories(getAppConfigPath().parent_path());
        helper->configuration().zOffsetThreshold = 5;
        helper->configuration().autofocusArmRevPerSec = 2.0;
        helper->setHardware(hardware);
    }

    /// A POLAR set of count holograms marked 1, 2, ..., accepted as a finished autofocus leaves it.
    void keepPolarSet(int count)
    {
        analyser.reset(Level::POLAR);
        for (int k = 1; k <= count; ++k)
            analyser.addHologram(marked(static_cast<unsigned char>(k)));
        analyser.closeHologramSet();
        ASSERT_EQ(analyser.holograms().size(), static_cast<std::size_t>(count));
        analyser.acceptData(Level::POLAR);
        ASSERT_TRUE(analyser.hasData(Level::POLAR));
    }

    std::shared_ptr<TestCalibrationHelper> helper = std::make_shared<TestCalibrationHelper>();
    std::shared_ptr<RecordingHardware> hardware = std::make_shared<RecordingHardware>();
    HologramsAnalyser analyser{{SMALL, SMALL},
                               {SMALL / 2, SMALL / 2},
                               1.0f,
                               [] { return BandPass1024(1.0, 1.0, 1.0, "BandPass"); },
                               [](const HologramsAnalyser::Dimensions&, const HologramsAnalyser::Dimensions&, float) {
                                   return std::make_unique<PlainChains>();
                               }};
    zv::test::LogCapture log;
    Harness harness;
};

class ScriptedAutofocus : public ScriptedStates
{
protected:
    void SetUp() override
    {
        ScriptedStates::SetUp();
        autofocus = new AutofocusState2(&harness.machine, [this] {
            ++bandPasses;
            return BandPass1024(1.0, 1.0, 1.0, "BandPass");
        });
        autofocus->setup(helper, analyser);
        harness.watch(autofocus);
        QObject::connect(autofocus, &AutofocusState2::moveStageZ, &harness.machine,
                         [this](Distance delta) { moves.push_back(delta.count()); });
    }

    /// The tools of a test program with settings of that slice depth and medium, then a finder
    /// that answers offset.
    void setupTools(double voxelDepth, double medium, int offset)
    {
        {
            ScopedApplicationName name(QStringLiteral("testAutofocus"));
            emit autofocus->setupVolGenerator(reconstructionSettings(voxelDepth, medium), VolumeGeneratorType::Test);
        }
        ASSERT_TRUE(autofocus->pimpl().hasTools());
        auto finder = std::make_unique<ScriptedFinder>(offset);
        finderCalls = &finder->calls;
        autofocus->pimpl().setTools(volumeGeneratorFactory(VolumeGeneratorType::Test, reconstructionSettings(1, 1), 4),
                                    std::move(finder));
    }

    AutofocusState2* autofocus = nullptr;
    std::vector<double> moves;
    int bandPasses = 0;
    int* finderCalls = nullptr;
};

struct OffsetCase
{
    const char* name;
    int offset;
    int threshold;
    double voxelDepth;
    double medium;
    /// The move asked for, in micrometres; none for an offset of 0.
    std::optional<double> micrometres;
    bool setStaysValid;
};

class AutofocusOffsets : public ScriptedAutofocus, public ::testing::WithParamInterface<OffsetCase>
{
};

TEST_P(AutofocusOffsets, AReusedSetIsReconstructedAndTheStageMovedByTheOffset)
{
    const OffsetCase& c = GetParam();
    helper->configuration().zOffsetThreshold = c.threshold;
    // The threshold is read from the configuration when the state is set up.
    autofocus->setup(helper, analyser);
    setupTools(c.voxelDepth, c.medium, c.offset);
    keepPolarSet(3);

    harness.start();
    if (c.micrometres) {
        // It waits in Analysing for the end of the move.
        ASSERT_TRUE(harness.waitEntered("Analysing"));
        ASSERT_TRUE(testing::processEventsUntil([this] { return !moves.empty(); }));
        EXPECT_TRUE(harness.machine.isRunning());
        EXPECT_EQ(harness.entered, (Strings{"Initialising", "Analysing"}));
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_NEAR(moves[0], *c.micrometres * 1e-6, 0.5e-11);
        EXPECT_NEAR(autofocus->pimpl().displacementUm(), *c.micrometres, 0.5e-5);
        EXPECT_EQ(hardware->finalised.size(), 0u);
        autofocus->movementDone();
    }
    ASSERT_TRUE(harness.waitEnded());
    EXPECT_EQ(harness.entered, (Strings{"Initialising", "Analysing", "Finalising"}));
    EXPECT_EQ(moves.size(), c.micrometres ? 1u : 0u);
    EXPECT_EQ(autofocus->pimpl().zSliceOffset(), c.offset);
    EXPECT_EQ(*finderCalls, 1);
    EXPECT_EQ(bandPasses, 1);
    EXPECT_EQ(analyser.hasData(Level::POLAR), c.setStaysValid);
    // No turn: the arm was not moved.
    EXPECT_EQ(hardware->armMoves, 0);
    EXPECT_EQ(hardware->initialised, std::vector<HardwareAbstraction::Caller>{HardwareAbstraction::SoftwareAutofocus});
    EXPECT_EQ(hardware->finalised, std::vector<HardwareAbstraction::Caller>{HardwareAbstraction::SoftwareAutofocus});
    EXPECT_TRUE(harness.errors.empty());
    EXPECT_TRUE(log.contains("AFP2::initialise - Using holograms from previous turn", spdlog::level::debug));
    EXPECT_TRUE(log.contains("Ending AFP2 procedure", spdlog::level::debug));
}

INSTANTIATE_TEST_SUITE_P(Table, AutofocusOffsets,
                         ::testing::Values(OffsetCase{"inFocus", 0, 5, 0.2e-6, 1.33, std::nullopt, true},
                                           OffsetCase{"withinThreshold", 3, 5, 0.2e-6, 1.33, -0.451128, true},
                                           OffsetCase{"atThreshold", -5, 5, 0.2e-6, 1.33, 0.751880, true},
                                           OffsetCase{"beyondThreshold", -7, 5, 0.2e-6, 1.33, 1.052632, false},
                                           OffsetCase{"arithmeticRow", 10, 5, 0.2e-6, 1.33, -1.503759, false},
                                           OffsetCase{"otherMedium", 10, 20, 0.4e-6, 1.337, -2.991773, true}),
                         [](const ::testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptedAutofocus, SettingUpTakesTheThresholdTheSliceDepthAndTheMediumIndex)
{
    helper->configuration().zOffsetThreshold = 9;
    helper->configuration().minRIContent = 0.002;
    autofocus->setup(helper, analyser);
    // Later changes of the configuration do not reach the set-up state.
    helper->configuration().zOffsetThreshold = 1;
    setupTools(0.25e-6, 1.25, 0);
    const auto& impl = autofocus->pimpl();
    EXPECT_EQ(impl.zOffsetThreshold(), 9);
    EXPECT_EQ(impl.autofocusConfiguration().minRIContent, 0.002);
    EXPECT_EQ(impl.autofocusConfiguration().armRevPerSec, 2.0);
    EXPECT_EQ(impl.armRevPerSecond(), 2.0f);
    EXPECT_EQ(impl.caller(), HardwareAbstraction::SoftwareAutofocus);
    EXPECT_EQ(impl.maxUpdates(), 1u);
    EXPECT_EQ(impl.analysisLevel(), Level::POLAR);
    EXPECT_DOUBLE_EQ(impl.voxelDepth(), 0.25e-6);
    EXPECT_DOUBLE_EQ(impl.inverseMediumRI(), 0.8);
    EXPECT_TRUE(log.contains("Autofocus state activated", spdlog::level::info));
}

TEST_F(ScriptedAutofocus, AnotherApplicationGetsNoToolsAndItsRunEndsInTheErrorState)
{
    {
        ScopedApplicationName name(QStringLiteral("Acquire"));
        emit autofocus->setupVolGenerator(reconstructionSettings(0.2e-6, 1.33), VolumeGeneratorType::GPU);
    }
    EXPECT_TRUE(log.contains("Autofocus not activate for app: Acquire", spdlog::level::warn));
    EXPECT_FALSE(autofocus->pimpl().hasTools());
    keepPolarSet(2);

    harness.start();
    ASSERT_TRUE(harness.waitEnded());
    EXPECT_EQ(harness.entered, (Strings{"Initialising", "ErrorState"}));
    ASSERT_EQ(harness.errors.size(), 1u);
    const UnexpectedDeviceError expected("Gpu processor not inited. The Autofocus procedure should not be called.");
    EXPECT_EQ(harness.errors[0].problem, expected.problem);
    EXPECT_EQ(harness.errors[0].explanation, expected.explanation);
    EXPECT_TRUE(
        log.contains("Gpu processor not inited. The Autofocus procedure should not be called.", spdlog::level::err));
    // The error state invalidates the set and hands the hardware back.
    EXPECT_FALSE(analyser.hasData(Level::POLAR));
    EXPECT_TRUE(moves.empty());
}

TEST_F(ScriptedAutofocus, ResettingTheToolsMakesTheNextRunFail)
{
    setupTools(0.2e-6, 1.33, 0);
    emit autofocus->resetVolGenerator();
    EXPECT_FALSE(autofocus->pimpl().hasTools());
    harness.start();
    ASSERT_TRUE(harness.waitEnded());
    EXPECT_EQ(harness.entered, (Strings{"Initialising", "ErrorState"}));
    EXPECT_EQ(harness.errors.size(), 1u);
}

TEST_F(ScriptedAutofocus, AFailedHardwarePreparationEndsWithItsError)
{
    setupTools(0.2e-6, 1.33, 0);
    hardware->failInitialise = true;
    harness.start();
    ASSERT_TRUE(harness.waitEnded());
    EXPECT_EQ(harness.entered, (Strings{"Initialising", "ErrorState"}));
    ASSERT_EQ(harness.errors.size(), 1u);
    EXPECT_EQ(harness.errors[0].problem, ControlDisconnection().problem);
    EXPECT_EQ(*finderCalls, 0);
}

/// A generator whose every run leaves a small volume of the given values.
class FixedVolumeGenerator : public IVolumeGenerator
{
public:
    explicit FixedVolumeGenerator(std::vector<float> values) : m_values(std::move(values)) {}
    std::tuple<framedata::RIVol, framedata::ImagRIVol> getResult() const override
    {
        auto data = std::make_unique<float[]>(m_values.size());
        std::copy(m_values.begin(), m_values.end(), data.get());
        const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)),
                                        2, "water", RIType(1.33), RIType(1.33), RIType(1.33), false, false, 0, 0.0,
                                        annotations::Annotations());
        return {framedata::RIVol({2, 2, static_cast<int>(m_values.size() / 4)}, std::move(data), record), {}};
    }
    bool processing() const override { return false; }
    void run(const std::vector<PlaneData<unsigned char>>&, const BandPass1024&) override { ++runs; }
    void run(const framedata::HoloStack&) override {}
    void enableDigitalRefocus(bool) override {}

    int runs = 0;

private:
    std::vector<float> m_values;
};

struct VolumeCase
{
    const char* name;
    std::vector<float> values;
    bool found;
};

class AutofocusVolumes : public ScriptedAutofocus, public ::testing::WithParamInterface<VolumeCase>
{
};

// A failed reconstruction leaves no finite value: the run ends in the error state, not "in focus".
TEST_P(AutofocusVolumes, AVolumeWithoutAFiniteValueEndsTheRunInTheErrorState)
{
    const VolumeCase& c = GetParam();
    setupTools(0.2e-6, 1.33, 0);
    auto finder = std::make_unique<ScriptedFinder>(0);
    const ScriptedFinder& scripted = *finder;
    autofocus->pimpl().setTools(std::make_unique<FixedVolumeGenerator>(c.values), std::move(finder));
    keepPolarSet(3);

    harness.start();
    ASSERT_TRUE(harness.waitEnded());
    EXPECT_TRUE(moves.empty());
    if (c.found) {
        EXPECT_EQ(harness.entered, (Strings{"Initialising", "Analysing", "Finalising"}));
        EXPECT_TRUE(harness.errors.empty());
        EXPECT_EQ(scripted.calls, 1);
        return;
    }
    EXPECT_EQ(harness.entered, (Strings{"Initialising", "Analysing", "ErrorState"}));
    EXPECT_EQ(scripted.calls, 0);
    ASSERT_EQ(harness.errors.size(), 1u);
    const UnexpectedDeviceError expected("The reconstructed volume holds no finite value: the focus cannot be found.");
    EXPECT_EQ(harness.errors[0].problem, expected.problem);
    EXPECT_EQ(harness.errors[0].explanation, expected.explanation);
    EXPECT_FALSE(analyser.hasData(Level::POLAR));
    EXPECT_EQ(hardware->finalised, std::vector<HardwareAbstraction::Caller>{HardwareAbstraction::SoftwareAutofocus});
}

constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INFINITE = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, AutofocusVolumes,
    ::testing::Values(VolumeCase{"allNaN", std::vector<float>(8, NOT_A_NUMBER), false},
                      VolumeCase{"nanAndInfinite", {NOT_A_NUMBER, INFINITE, -INFINITE, NOT_A_NUMBER}, false},
                      VolumeCase{"oneFiniteValue", {NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, 1.34f}, true},
                      VolumeCase{"allFinite", std::vector<float>(8, 1.33f), true}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

TEST(SoftwareAutofocusState, BeforeSetupTheToolRequestsChangeNothing)
{
    zv::test::LogCapture log;
    boost::filesystem::create_directories(getAppConfigPath().parent_path());
    TraceableStateMachine machine(QStringLiteral("test"));
    AutofocusState2 autofocus(&machine, [] { return BandPass1024(1.0, 1.0, 1.0, "BandPass"); });
    emit autofocus.resetVolGenerator();
    ScopedApplicationName name(QStringLiteral("testAutofocus"));
    emit autofocus.setupVolGenerator(reconstructionSettings(0.2e-6, 1.33), VolumeGeneratorType::Test);
    EXPECT_EQ(autofocus.implementation(), nullptr);
    EXPECT_TRUE(log.contains("Setting up volume generator but the autfocus state was not completely initialized.",
                             spdlog::level::err));
    autofocus.movementDone();
    EXPECT_EQ(autofocus.objectName(), "Autofocus2");
}

class ScriptedHoloOne : public ScriptedStates
{
protected:
    void SetUp() override
    {
        ScriptedStates::SetUp();
        holoOne = new HoloOneState(&harness.machine);
        holoOne->setup(helper, analyser);
        harness.watch(holoOne);
        QObject::connect(holoOne, &HoloOneState::newHologram, &harness.machine,
                         [this](const PlaneData<unsigned char>& hologram) {
                             events.push_back("hologram " + std::to_string(hologram.constData()[0]));
                         });
        QObject::connect(holoOne, &HoloOneState::fullHoloSet, &harness.machine,
                         [this] { events.push_back("fullHoloSet"); });
    }

    HoloOneState* holoOne = nullptr;
    std::vector<std::string> events;
};

TEST_F(ScriptedHoloOne, AValidPolarSetIsSentAgainWithoutATurnAndThenInvalidated)
{
    keepPolarSet(3);
    harness.start();
    ASSERT_TRUE(harness.waitEnded());
    EXPECT_EQ(harness.entered, (Strings{"Initialising", "Analysing", "Finalising"}));
    EXPECT_EQ(events, (Strings{"hologram 1", "hologram 2", "hologram 3", "fullHoloSet"}));
    EXPECT_EQ(hardware->armMoves, 0);
    EXPECT_EQ(hardware->initialised, std::vector<HardwareAbstraction::Caller>{HardwareAbstraction::SingleHologramSet});
    EXPECT_EQ(hardware->finalised, std::vector<HardwareAbstraction::Caller>{HardwareAbstraction::SingleHologramSet});
    EXPECT_FALSE(analyser.hasData(Level::POLAR));
    EXPECT_TRUE(log.contains("Using holograms from previous turn!", spdlog::level::debug));

    // The next one records a turn; a lost unit ends it without a set.
    events.clear();
    harness.start();
    ASSERT_TRUE(harness.waitEntered("FullTurnRecordingState"));
    emit hardware->connectionLost(ControlDisconnection());
    ASSERT_TRUE(harness.waitEnded());
    EXPECT_EQ(harness.entered, (Strings{"Initialising", "FullTurnRecordingState", "ErrorState"}));
    EXPECT_EQ(events, Strings{});
    ASSERT_EQ(harness.errors.size(), 1u);
    EXPECT_EQ(harness.errors[0].problem, ControlDisconnection().problem);
}

TEST_F(ScriptedHoloOne, AHelperWithoutHardwareEndsTheRunInTheErrorState)
{
    helper->setHardware(nullptr);
    holoOne->setup(helper, analyser);
    harness.start();
    ASSERT_TRUE(harness.waitEnded());
    EXPECT_EQ(harness.entered, (Strings{"Initialising", "ErrorState"}));
    ASSERT_EQ(harness.errors.size(), 1u);
    EXPECT_EQ(harness.errors[0].problem, UnexpectedDeviceError("").problem);
    EXPECT_TRUE(log.contains("The calibration helper has no hardware to prepare.", spdlog::level::err));
    EXPECT_EQ(events, Strings{});
}

TEST_F(ScriptedHoloOne, ItsImplementationRecordsAtPolarForTheSingleHologramCaller)
{
    const auto& impl = holoOne->pimpl();
    EXPECT_EQ(impl.caller(), HardwareAbstraction::SingleHologramSet);
    EXPECT_EQ(impl.armRevPerSecond(), 2.0f);
    EXPECT_EQ(impl.maxUpdates(), 1u);
    EXPECT_EQ(impl.analysisLevel(), Level::POLAR);
    EXPECT_EQ(holoOne->objectName(), "HoloOne");
}

// --- A turn of the emulated instrument behind the optical bench -------------------------------

/// The holograms of a bench turn and the reconstruction's grid over them.
struct TurnGeometry
{
    std::size_t side;
    int target;
    /// The band pass around the bench's carrier, as wide as its pupil (the configured band-pass's
    /// 170 steps of a 1024 x 1024 hologram), in frequency steps of the hologram.
    double carrier;
    double radius;
};

// Small holograms render in time for the turn's watchdog, also under the sanitizers.
constexpr TurnGeometry SMALL_TURN{256, 128, 88.0, 42.5};
// Full holograms, the grid the reconstruction's steps are tuned for.
constexpr TurnGeometry FULL_TURN{1024, 256, 352.0, 170.0};
constexpr double VOXEL_DEPTH = 0.2e-6;
constexpr double MEDIUM = 1.337;

/// The software autofocus and the single hologram set over the emulated camera and control unit
/// (arm turns and full-turn passes from their coupling), through the calibration hardware, with
/// the analyser's chains and the volume generator on the host back-end. The stage is the bench's:
/// each move asked for is applied to it before the move is reported done.
class FocusOnTheBench : public zv::test::GpuFixture
{
protected:
    Configuration configuration() const
    {
        auto configuration = instrumentConfiguration();
        // A turn's watchdog of 6 s: the bench's frames render slowly under the sanitizers.
        configuration.autofocusArmRevPerSec = armRevPerSec;
        configuration.zOffsetThreshold = offsetThreshold;
        return configuration;
    }

    /// The reconstruction the autofocus is set up with: 96 slices and the regularisation on, as
    /// an acquisition may ask for.
    AlgorithmSettings settings() const
    {
        const int side = static_cast<int>(geometry.side);
        auto data = makeDefaultReconstructionData();
        data.hologramDimensions().x().setValue(side);
        data.hologramDimensions().y().setValue(side);
        data.cameraPixelSize() = ReconstructionData::CameraPixelSize(Distance(5.86e-6), Distance(5.86e-6));
        data.mountingMediumRI().setValue(RIType(MEDIUM));
        auto reconstruction = makeDefaultReconstructionSettings();
        reconstruction.rytovDimensions().x().setValue(geometry.target);
        reconstruction.rytovDimensions().y().setValue(geometry.target);
        reconstruction.targetDims().x().setValue(geometry.target);
        reconstruction.targetDims().y().setValue(geometry.target);
        reconstruction.voxelDepth().setValue(Distance(VOXEL_DEPTH));
        return AlgorithmSettings(data, reconstruction, RegularizationSettings(), MipSettings());
    }

    BandPass1024 bandPass() const
    {
        return BandPass1024(geometry.carrier, geometry.carrier, geometry.radius, "BandPass");
    }

    void SetUp() override
    {
        GpuFixture::SetUp();
        ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
        boost::filesystem::create_directories(getAppConfigPath().parent_path());
        instrument =
            std::make_unique<EmulatedInstrument>(configuration(), nullptr, 1000, static_cast<int>(geometry.side));
        // The laser's power as the instrument's calibration leaves it; the recording switches the
        // laser on and off.
        instrument->control().laser().setLaser(1);
        instrument->control().laser().setTemporaryResistance(200);
        instrument->control().laser().setLaser(0);
        instrument->sync();
        ASSERT_EQ(instrument->bench().state().dac, 200);
        // The unit keeps what the last calibration sent it: the main mirror's correction and the
        // optical path of best coherence. Without them the turn's holograms carry no fringes and
        // their reconstruction holds no finite value.
        auto& bench = instrument->bench();
        const auto truth = bench.truth();
        auto state = bench.state();
        state.tm1FourierCos.assign(truth.tm1Cos.begin(), truth.tm1Cos.end());
        state.tm1FourierSin.assign(truth.tm1Sin.begin(), truth.tm1Sin.end());
        state.tm1FourierConstant = truth.tm1Constant;
        state.opdWire = truth.opdZeroOffset + truth.opdConstant;
        bench.setState(state);
        hardware =
            HardwareAbstraction::create(instrument->camera(), instrument->control(), instrument->configuration());
        helper->configuration() = instrument->configuration();
        helper->setHardware(hardware);
        analyser =
            std::make_unique<HologramsAnalyser>(HologramsAnalyser::Dimensions{geometry.side, geometry.side},
                                                HologramsAnalyser::Dimensions{geometry.side / 2, geometry.side / 2},
                                                1923076.875f, [this] { return bandPass(); });
        analyser->setPixelSize(instrument->camera().pixelSize());

        autofocus = new AutofocusState2(&autofocusRun.machine, [this] { return bandPass(); });
        autofocus->setup(helper, *analyser);
        autofocusRun.watch(autofocus);
        QObject::connect(autofocus, &AutofocusState2::moveStageZ, &autofocusRun.machine, [this](Distance delta) {
            moves.push_back(delta.count());
            auto stage = instrument->bench().state().stage;
            stage[2] += delta.count();
            instrument->bench().setStagePosition(stage);
            // The microscope reports the end of the move later, from its event loop.
            QTimer::singleShot(0, autofocus, [this] { autofocus->movementDone(); });
        });
        holoOne = new HoloOneState(&holoOneRun.machine);
        holoOne->setup(helper, *analyser);
        holoOneRun.watch(holoOne);
        QObject::connect(holoOne, &HoloOneState::newHologram, &holoOneRun.machine,
                         [this](const PlaneData<unsigned char>& hologram) { sent.push_back(hologram); });
        QObject::connect(holoOne, &HoloOneState::fullHoloSet, &holoOneRun.machine,
                         [this] { fullSetAfter.push_back(sent.size()); });

        ScopedApplicationName name(QStringLiteral("testAutofocusOnTheBench"));
        emit autofocus->setupVolGenerator(settings(), VolumeGeneratorType::GPU);
        ASSERT_TRUE(autofocus->pimpl().hasTools());
    }

    void TearDown() override
    {
        instrument->camera().setCapture(false);
        delete autofocus;
        delete holoOne;
        analyser.reset();
        hardware.reset();
        instrument.reset();
        GpuFixture::TearDown();
    }

    /// The sample's distance above its focus, in metres.
    void placeSample(double above)
    {
        instrument->bench().setStagePosition({0.0, 0.0, instrument->bench().truth().sampleFocusZ + above});
    }

    /// The offset the library's own generator and finder give for the analyser's set, built as
    /// the focus search needs them: 192 slices, no regularisation.
    int expectedOffset()
    {
        auto focus = settings();
        focus.regularizationSettings.enabled().setValue(false);
        focus.reconstructionSettings.targetDims().z().setValue(192);
        auto generator = volumeGeneratorFactory(VolumeGeneratorType::GPU, focus, 4);
        auto finder = bestFocusFinderFactory(VolumeGeneratorType::GPU, {192, geometry.target, geometry.target},
                                             instrument->configuration().minRIContent);
        generator->run(analyser->holograms(), bandPass());
        const auto volume = std::get<0>(generator->getResult());
        EXPECT_EQ(volume.dims(), (std::array<int, 3>{192, geometry.target, geometry.target}));
        return finder->find(volume.data());
    }

    /// The arm commands the unit received since the last call.
    int armTurns()
    {
        instrument->sync();
        const auto lines = instrument->unit().lines();
        instrument->unit().clear();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [](const std::string& line) { return line.rfind("MOT FREE", 0) == 0; }));
    }

    TurnGeometry geometry = SMALL_TURN;
    double armRevPerSec = 0.25;
    /// Whatever the offset, the set stays valid for a single hologram set that follows.
    int offsetThreshold = 1000;
    std::shared_ptr<TestCalibrationHelper> helper = std::make_shared<TestCalibrationHelper>();
    std::unique_ptr<EmulatedInstrument> instrument;
    std::shared_ptr<HardwareAbstraction> hardware;
    std::unique_ptr<HologramsAnalyser> analyser;
    Harness autofocusRun;
    Harness holoOneRun;
    AutofocusState2* autofocus = nullptr;
    HoloOneState* holoOne = nullptr;
    std::vector<double> moves;
    std::vector<PlaneData<unsigned char>> sent;
    std::vector<std::size_t> fullSetAfter;
    zv::test::LogCapture log;
};

TEST_F(FocusOnTheBench, TheAutofocusReconstructsARecordedTurnAndMovesTheStageByItsOffset)
{
    placeSample(6e-6);
    const double startZ = instrument->bench().state().stage[2];
    armTurns();
    autofocusRun.start();
    ASSERT_TRUE(autofocusRun.waitEnded(120s));
    EXPECT_EQ(autofocusRun.entered, (Strings{"Initialising", "FullTurnRecordingState", "Analysing", "Finalising"}));
    EXPECT_TRUE(autofocusRun.errors.empty());
    EXPECT_EQ(armTurns(), 1);
    const auto holograms = analyser->holograms();
    EXPECT_GT(holograms.size(), 4u);
    ASSERT_TRUE(analyser->hasData(Level::POLAR));

    const int offset = expectedOffset();
    RecordProperty("bestFocusOffset", offset);
    EXPECT_EQ(autofocus->pimpl().zSliceOffset(), offset);
    const double move = -offset * VOXEL_DEPTH / MEDIUM;
    if (offset == 0) {
        EXPECT_TRUE(moves.empty());
    } else {
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_NEAR(moves[0], move, 1e-12);
    }
    EXPECT_NEAR(instrument->bench().state().stage[2], startZ + move, 1e-12);
}

TEST_F(FocusOnTheBench, ASingleHologramSetReusesTheAutofocusTurnThenTheNextOneRecordsATurn)
{
    placeSample(0.0);
    autofocusRun.start();
    ASSERT_TRUE(autofocusRun.waitEnded(120s));
    ASSERT_TRUE(autofocusRun.errors.empty());
    const auto turn = analyser->holograms();
    ASSERT_FALSE(turn.empty());
    armTurns();

    holoOneRun.start();
    ASSERT_TRUE(holoOneRun.waitEnded(30s));
    EXPECT_EQ(holoOneRun.entered, (Strings{"Initialising", "Analysing", "Finalising"}));
    EXPECT_EQ(armTurns(), 0);
    ASSERT_EQ(sent.size(), turn.size());
    for (std::size_t k = 0; k < turn.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(std::memcmp(sent[k].constData(), turn[k].constData(), geometry.side * geometry.side), 0);
    }
    EXPECT_EQ(fullSetAfter, std::vector<std::size_t>{turn.size()});
    EXPECT_FALSE(analyser->hasData(Level::POLAR));

    // The first one invalidated the set: the second records a turn of its own.
    sent.clear();
    fullSetAfter.clear();
    holoOneRun.start();
    ASSERT_TRUE(holoOneRun.waitEnded(120s));
    EXPECT_EQ(holoOneRun.entered, (Strings{"Initialising", "FullTurnRecordingState", "Analysing", "Finalising"}));
    EXPECT_TRUE(holoOneRun.errors.empty());
    EXPECT_EQ(armTurns(), 1);
    EXPECT_GT(sent.size(), 4u);
    EXPECT_EQ(fullSetAfter, std::vector<std::size_t>{sent.size()});
}

/// Full holograms of the bench's cells on a unit that keeps its calibration, behind a dry objective: a stage
/// move shifts the focus inside the sample by the medium's index, as the autofocus assumes.
class FocusOnTheBenchFullHolograms : public FocusOnTheBench
{
protected:
    void SetUp() override
    {
        geometry = FULL_TURN;
        // Full frames render several times slower, and the coupled unit reports a turn only once
        // its frames are rendered and delivered: on a busy machine a turn takes half a minute. A
        // turn's watchdog of 75 s.
        armRevPerSec = 0.02;
        // A set taken before a move is not searched again.
        offsetThreshold = 1;
        FocusOnTheBench::SetUp();
        if (HasFatalFailure())
            return;
        auto& bench = instrument->bench();
        auto truth = bench.truth();
        truth.focusShiftPerStageMove = MEDIUM;
        bench.setTruth(truth);
    }
};

TEST_F(FocusOnTheBenchFullHolograms, ASampleSixMicrometresOutOfFocusIsInFocusWithinOneSliceAfterOneSearch)
{
    placeSample(6e-6);
    const double startZ = instrument->bench().state().stage[2];
    armTurns();
    autofocusRun.start();
    ASSERT_TRUE(autofocusRun.waitEnded(300s));
    ASSERT_TRUE(autofocusRun.errors.empty());
    EXPECT_EQ(armTurns(), 1);
    const int offset = autofocus->pimpl().zSliceOffset();
    RecordProperty("firstOffset", offset);
    // 6 um of stage travel put the cells 6 x 1.337 um from the focus: 40 slices, where the
    // reconstruction shows them.
    EXPECT_NEAR(offset, 6e-6 * MEDIUM / VOXEL_DEPTH, 2);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_NEAR(moves[0], -offset * VOXEL_DEPTH / MEDIUM, 1e-12);
    EXPECT_NEAR(instrument->bench().state().stage[2], startZ + moves[0], 1e-12);
    // Beyond the threshold the set is dropped: the next search turns the arm again.
    EXPECT_FALSE(analyser->hasData(Level::POLAR));

    moves.clear();
    autofocusRun.start();
    ASSERT_TRUE(autofocusRun.waitEnded(300s));
    ASSERT_TRUE(autofocusRun.errors.empty());
    EXPECT_EQ(armTurns(), 1);
    const int next = autofocus->pimpl().zSliceOffset();
    RecordProperty("nextOffset", next);
    // What one search leaves is within a slice: the next turn is in focus.
    EXPECT_LE(std::abs(next), 1);
    RecordProperty("stageFromFocusNm",
                   static_cast<int>(std::lround(
                       (instrument->bench().state().stage[2] - instrument->bench().truth().sampleFocusZ) * 1e9)));
}

} // namespace
} // namespace zv::devices::test
