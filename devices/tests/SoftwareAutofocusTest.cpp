// The software autofocus and the single hologram set, each in a machine of its own on the test's
// thread: with scripted focus offsets over an analyser of plain chains (the ordering, the stage
// moves and the reuse of the set), and over a turn of the emulated control unit and camera behind
// the optical bench, reconstructed by the algorithm library's volume generator on the host back-end.

#include "EmulatedInstrumentFixture.h"
#include "TestCalibrationHelper.h"

#include "devices/UserErrors.h"
#include "devices/impls/HologramsAnalyser.h"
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

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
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

TEST_F(ScriptedHoloOne, ItsImplementationRecordsAtPolarForTheSingleHologramCaller)
{
    const auto& impl = holoOne->pimpl();
    EXPECT_EQ(impl.caller(), HardwareAbstraction::SingleHologramSet);
    EXPECT_EQ(impl.armRevPerSecond(), 2.0f);
    EXPECT_EQ(impl.maxUpdates(), 1u);
    EXPECT_EQ(impl.analysisLevel(), Level::POLAR);
    EXPECT_EQ(holoOne->objectName(), "HoloOne");
}

} // namespace
} // namespace zv::devices::test
