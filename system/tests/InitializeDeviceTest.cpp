// The microscope object that initialize_device makes: on nothing attached ("ON"), and on the
// emulated instrument of a model, with the built-in configuration or a signed configuration file,
// and the laser-spot mock that an emulated model's sensitivity calibration sees.
// The registration of emulated devices is process-wide: every case runs in a fresh process.

#include "RecordingCallbacks.h"
#include "RecordingDispatcher.h"

#include <system/ZVSystem.h>
#include <system/ZVSystemArguments.h>

#include <acquisition/Api.h>
#include <acquisition/FocusMap.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>
#include <cuda/Cuda.h>

#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/sarnik/zv_paths.h>
#include <devices/ConfigurationXml.h>
#include <devices/Morvane.h>
#include <devices/impls/MorvaneImpl.h>
#include <devices/mock/MockConfiguration.h>
#include <devices/testing/ConfigurationFixture.h>
#include <devices/AutofocusSensitivity.h>
#include <foundation/SleepModeBlocker.h>
#include <hardware/factory/HardwareArguments.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/testing/CameraMockData.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/CallbacksRegistry.h>
#include <zvtools/CommandLineParser.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zv::Callbacks;
using zv::ZvModel;
using zv::ZVSystem;
using zv::devices::EmulationZvModel;
using zv::system::test::Prompt;
using zv::system::test::RecordingCallbacks;

const std::set<ZvModel> EVERY_MODEL{ZvModel::ZVK3, ZvModel::ZV09, ZvModel::ZVK4,
                                    ZvModel::ZVK1, ZvModel::ZVK2, ZvModel::ZVK6};

class InitializeDeviceTest : public zv::test::ConfigurationFixture
{
protected:
    // The standard folders exist, as the applications make them at start.
    InitializeDeviceTest() { zv::setupStandardFolders(false); }

    /// The system with recording callbacks registered.
    RecordingCallbacks& makeSystem()
    {
        system = std::make_unique<ZVSystem>(true);
        auto callbacks = std::make_unique<RecordingCallbacks>();
        RecordingCallbacks& recording = *callbacks;
        system->callbacks().registerCallbacks(std::move(callbacks));
        return recording;
    }

    /// Runs this thread's events until done() holds or the time is up.
    static bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout)
    {
        QDeadlineTimer deadline(timeout);
        while (!done() && !deadline.hasExpired()) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return done();
    }

    zv::devices::MorvaneImpl& microscope() { return dynamic_cast<zv::devices::MorvaneImpl&>(system->morvane()); }

    /// Runs this thread's events until the microscope is configured (at most a minute).
    bool waitConfigured()
    {
        QDeadlineTimer deadline(60s);
        while (!system->morvane().isConfigured() && !deadline.hasExpired()) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return system->morvane().isConfigured();
    }

    /// The critical lines of the system's logger.
    static std::vector<std::string> criticalLines(const zv::test::LogCapture& log)
    {
        std::vector<std::string> lines;
        for (const auto& line : log.lines())
            if (line.level == spdlog::level::critical && line.text.find("[System") != std::string::npos)
                lines.push_back(line.text);
        return lines;
    }

    zv::test::IsolatedSettings settings;
    std::unique_ptr<ZVSystem> system;
};

TEST_F(InitializeDeviceTest, OnNothingAttachedEveryConnectionErrorIsACriticalLineThenAPromptInOrder)
{
    if (!zv::test::inFreshProcess())
        return;
    RecordingCallbacks& callbacks = makeSystem();
    zv::test::LogCapture log;
    system->initialize_device(EmulationZvModel::ON, true, EVERY_MODEL, {});
    // During the call: the lines, no prompt yet.
    const std::vector<std::string> lines = criticalLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(callbacks.prompts.empty());
    // Nothing of the emulation is installed: no control unit answers.
    EXPECT_FALSE(system->morvane().hasDeviceAttached());
    QCoreApplication::processEvents();
    ASSERT_EQ(callbacks.prompts.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const Prompt& prompt = callbacks.prompts[i];
        EXPECT_NE(lines[i].find(prompt.title), std::string::npos) << lines[i];
        EXPECT_EQ(prompt.icon, Callbacks::Warning);
        EXPECT_EQ(prompt.buttons, std::vector<Callbacks::StandardButton>{Callbacks::Ok});
    }
    // The errors were taken from the microscope.
    EXPECT_TRUE(microscope().popConnectionErrors().empty());
}

TEST_F(InitializeDeviceTest, WithoutReportingTheErrorsStayWithTheMicroscope)
{
    if (!zv::test::inFreshProcess())
        return;
    RecordingCallbacks& callbacks = makeSystem();
    zv::test::LogCapture log;
    system->initialize_device(EmulationZvModel::ON, false, EVERY_MODEL, {});
    QCoreApplication::processEvents();
    EXPECT_TRUE(criticalLines(log).empty());
    EXPECT_TRUE(callbacks.prompts.empty());
    EXPECT_FALSE(microscope().popConnectionErrors().empty());
}

TEST_F(InitializeDeviceTest, OffPlaysTheFirstModelWithItsBuiltInConfiguration)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::devices::testing::useCameraMockData();
    RecordingCallbacks& callbacks = makeSystem();
    zv::test::LogCapture log;
    system->initialize_device(EmulationZvModel::OFF, true, EVERY_MODEL, {});
    EXPECT_TRUE(criticalLines(log).empty());
    ASSERT_TRUE(waitConfigured());
    EXPECT_TRUE(system->morvane().hasDeviceAttached());
    const zv::Configuration expected = zv::getMockConfiguration(zv::devices::mockSerialNumber(), ZvModel::ZVK1);
    EXPECT_DOUBLE_EQ(system->morvane().magnification(), expected.magnification);
    EXPECT_EQ(microscope().config().version, expected.version);
    EXPECT_NE(expected.version, zv::getMockConfiguration(zv::devices::mockSerialNumber(), ZvModel::ZVK2).version);
    EXPECT_TRUE(callbacks.prompts.empty());

    // The switched-off model makes no acquisition.
    EXPECT_TRUE(log.contains("Acquisition disabled", spdlog::level::info));
    EXPECT_TRUE(log.contains("Can acquire: false ()"));
    EXPECT_NO_THROW(system->acquisitionApi());

    // The option printStates writes the acquisition's machine, then the microscope's, to the log.
    zv::CommandLineParser parser;
    const zv::system::ZVSystemArguments arguments = zv::system::registerArguments(parser, false);
    ASSERT_TRUE(parser.parse({"program", "--printStates"}));
    log.clear();
    EXPECT_TRUE(system->handleArguments(arguments));
    const auto lines = log.lines();
    std::vector<std::string> machines;
    for (const auto& line : lines)
        if (line.text.find("state machine:") != std::string::npos)
            machines.push_back(line.text);
    ASSERT_EQ(machines.size(), 2u);
    EXPECT_NE(machines[0].find("Acquisition state machine:"), std::string::npos);
    EXPECT_NE(machines[0].find("[Acquisition"), std::string::npos);
    EXPECT_NE(machines[1].find("[Devices"), std::string::npos);
}

TEST_F(InitializeDeviceTest, TheAcquisitionIsEnabledForEveryModelButTheSwitchedOffOne)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::Cuda::init();
    makeSystem();
    EXPECT_THROW(system->acquisitionApi(), zv::LogicError);
    zv::test::LogCapture log;
    system->initialize_device(EmulationZvModel::ON, false, EVERY_MODEL, {});
    EXPECT_FALSE(log.contains("Acquisition disabled"));
    const std::string expected = zv::Cuda::device() >= 0 ? "Can acquire: true ()" : "Can acquire: false (";
    EXPECT_TRUE(log.contains(expected)) << expected;
    // A second call replaces the interface together with the microscope it refers to; the
    // machine of the new interface starts on it.
    log.clear();
    system->initialize_device(EmulationZvModel::ON, false, EVERY_MODEL, {});
    EXPECT_TRUE(log.contains("Can acquire:"));
    QCoreApplication::processEvents();
}

TEST_F(InitializeDeviceTest, ASecondaryInstanceCannotAcquire)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::Cuda::init();
    if (zv::Cuda::device() < 0)
        GTEST_SKIP() << "the refusal of a secondary instance comes after the GPU check";
    system = std::make_unique<ZVSystem>(false);
    system->callbacks().registerCallbacks(std::make_unique<RecordingCallbacks>());
    zv::test::LogCapture log;
    system->initialize_device(EmulationZvModel::ON, false, EVERY_MODEL, {});
    EXPECT_TRUE(log.contains("Can acquire: false (Another program is already controlling the device.)"));
}

TEST_F(InitializeDeviceTest, AnEmulatedModelWithAFileTakesTheFilesConfiguration)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::devices::testing::useCameraMockData();
    zv::Configuration configuration = zv::getMockConfiguration(zv::devices::mockSerialNumber(), ZvModel::ZVK2);
    configuration.magnification = 40.0;
    const auto path =
        m_dir.writeFile("config_" + configuration.serial + ".xml", signDocument(zv::configToXml(configuration)));
    makeSystem();
    system->initialize_device(EmulationZvModel::ZVK2, true, EVERY_MODEL, path.string());
    ASSERT_TRUE(waitConfigured());
    EXPECT_DOUBLE_EQ(system->morvane().magnification(), 40.0);
    EXPECT_EQ(microscope().config().version, configuration.version);
}

/// On an emulated model the sensitivity calibration's snapshots see the laser spot that the mock
/// paints for the configuration's sensitivity and axis, read when the calibration starts: the
/// calibration measures them and the microscope accepts them.
TEST_F(InitializeDeviceTest, OnAnEmulatedModelTheSensitivityCalibrationMeasuresTheConfiguredSensitivityAndAxis)
{
    if (!zv::test::inFreshProcess())
        return;
    // The autofocus runs only with a GPU device in use.
    zv::Cuda::init();
    ASSERT_GE(zv::Cuda::device(), 0);
    zv::devices::testing::useCameraMockData();
    // The LED source and the stage emulated as the command line asks for them.
    zv::CommandLineParser parser;
    zv::devices::registerArguments(parser);
    ASSERT_TRUE(parser.parse({"program", "--fluo", "MOCK", "--stage", "MOCK"}));

    // Values of the file's own, away from the built-in ones (5.2 along (1, 0.1)).
    zv::Configuration configuration = zv::getMockConfiguration(zv::devices::mockSerialNumber(), ZvModel::ZVK2);
    configuration.calibration.sensitivity = 4.0;
    configuration.calibration.sensitivityAxis = {0.8, 0.6};
    const auto path =
        m_dir.writeFile("config_" + configuration.serial + ".xml", signDocument(zv::configToXml(configuration)));
    makeSystem();
    system->initialize_device(EmulationZvModel::ZVK2, true, EVERY_MODEL, path.string());
    ASSERT_TRUE(waitConfigured());
    zv::devices::Morvane& morvane = system->morvane();
    ASSERT_TRUE(morvane.hasHardwareAutofocus());

    std::vector<std::pair<double, std::array<double, 2>>> measured;
    int started = 0;
    int stopped = 0;
    QObject::connect(&morvane, &zv::devices::Morvane::sensitivityCalibrationStarted, system.get(),
                     [&started] { ++started; });
    QObject::connect(&morvane, &zv::devices::Morvane::sensitivityCalibrationStopped, system.get(),
                     [&stopped] { ++stopped; });
    QObject::connect(&morvane, &zv::devices::Morvane::sensitivityCalibrationSuccess, system.get(),
                     [&measured](double sensitivity, const std::array<double, 2>& axis) {
                         measured.emplace_back(sensitivity, axis);
                     });
    std::vector<std::string> errors;
    QObject::connect(&morvane, &zv::devices::Morvane::unexpectedError, system.get(),
                     [&errors](const ZVError& error) { errors.push_back(error.problem); });

    // The calibration starts from the idle microscope with the stage at rest.
    const QDeadlineTimer ready(60s);
    while (!(morvane.isReady() && morvane.stageIsReady() && !morvane.stageIsMoving()) && !ready.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_TRUE(morvane.isReady());
    ASSERT_TRUE(morvane.stageIsReady());
    // The scan goes up and down from where the stage stands: below the emulated stage's top (0).
    int moves = 0;
    QObject::connect(&morvane, &zv::devices::Morvane::stageMovementStopped, system.get(), [&moves] { ++moves; });
    morvane.stageMoveAxisAbsolute(zv::Axis::Z, zv::Distance(-1e-3));
    const QDeadlineTimer moved(60s);
    while (moves == 0 && !moved.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_EQ(moves, 1);
    ASSERT_NEAR(morvane.stagePosition().coord(zv::Axis::Z).count(), -1e-3, 1e-7);
    morvane.startSensitivityCalibration();
    const QDeadlineTimer deadline(120s);
    while (stopped == 0 && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_EQ(stopped, 1);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(measured.size(), 1U);
    // The spot moved by the configured pixels per micrometre along the configured direction.
    EXPECT_NEAR(measured[0].first, 4.0, 0.1);
    EXPECT_NEAR(measured[0].second[0], 0.8, 0.02);
    EXPECT_NEAR(measured[0].second[1], 0.6, 0.02);
    const zv::devices::AutofocusSensitivity kept = morvane.hwafSensitivity();
    EXPECT_DOUBLE_EQ(kept.sensitivity, measured[0].first);
}

/// One visit of A1 with DAPI alone (no refractive index, so no calibration) into the .xvol at
/// path, on the plate placed near the stage's rest.
zv::SetupMetadata dapiVisit(const zv::Position& rest, const std::filesystem::path& path)
{
    namespace bench = zv::acquisition::test;
    const zv::Location a1(zv::WellAddress(0, 0, ""), zv::Position(), 0, "location", "Location");
    const zv::acquisition::ParametrizedAreaList areas(zv::acquisition::ParametrizedArea(
        "A1", zv::acquisition::GridScan(), 0, zv::FluoParametersList(bench::dapiEveryVisit()),
        zv::WellAddress(0, 0, ""), zv::WellAddress(0, 0, ""), zv::acquisition::ParametrizedArea::UserAnnotations()));
    const zv::AcquisitionSettings settings(zv::AcquisitionSettings::Seconds(2.0), 1, -1, "No medium", zv::RIType(1.33),
                                           false, boost::filesystem::path(path.string()), zv::LocationList(a1),
                                           bench::plateFor(rest, {a1}), false, areas);
    return zv::SetupMetadata(settings, "Set-up");
}

/// An acquisition's records and images go to the dispatcher the system routes them to, none to
/// the other: the acquisition interface writes through the system's forwarder.
TEST_F(InitializeDeviceTest, AnAcquisitionsImagesGoWhereTheSystemRoutesThem)
{
    // Two acquisitions with calibrations: about 20 s on an idle machine, several times that on a
    // loaded one.
    if (!zv::test::inFreshProcess({}, std::chrono::minutes(4)))
        return;
    // The host back-end's one device: the acquisition interface refuses to acquire without one.
    ::setenv("ZV_GPU_DEVICES", "name=Host GPU,cc=8.6,sm=16,mem=8GiB", 1);
    zv::Cuda::init();
    zv::devices::testing::useCameraMockData();
    zv::CommandLineParser parser;
    zv::devices::registerArguments(parser);
    ASSERT_TRUE(parser.parse({"program", "--fluo", "MOCK", "--stage", "MOCK"}));
    makeSystem();
    system->initialize_device(EmulationZvModel::ZVK2, false, EVERY_MODEL, {});
    ASSERT_TRUE(runUntil([this] { return system->morvane().isConfigured() && system->morvane().isReady(); }, 60s));
    zv::acquisition::Api& api = system->acquisitionApi();
    const zv::TraceableState* idle = api.idleState();
    ASSERT_TRUE(idle);
    ASSERT_TRUE(runUntil([idle] { return idle->active(); }, 60s));
    const zv::Position rest = system->morvane().stagePosition();
    const zv::Location a1(zv::WellAddress(0, 0, ""), zv::Position(), 0, "location", "Location");
    zv::FocusInfo inFocus;
    inFocus.z = rest.coord(zv::Axis::Z).count() - 1e-3;
    const zv::FocusMap focus(std::map<zv::Location, zv::FocusInfo>{{a1, inFocus}});
    zv::test::TemporaryDir folder;
    int ended = 0;
    QObject::connect(idle, &QState::entered, system.get(), [&ended] { ++ended; });

    // Routed to the window's dispatcher: everything of the run reaches it, the storage nothing.
    zv::system::test::RecordingDispatcher window;
    window.settleAtOnce = true;
    system->updateImageRouting(window);
    const std::filesystem::path routed = folder.path() / "routed.xvol";
    api.startAcquiring(dapiVisit(rest, routed), focus);
    ASSERT_TRUE(runUntil([&ended] { return ended == 1; }, 120s)) << "the first acquisition did not end";
    std::vector<std::string> operations;
    for (const auto& call : window.calls)
        operations.push_back(call.operation);
    ASSERT_FALSE(operations.empty());
    EXPECT_EQ(operations.front(), "start");
    EXPECT_EQ(operations.back(), "finish");
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "fluorescence"), 1)
        << ::testing::PrintToString(operations);
    EXPECT_FALSE(std::filesystem::exists(routed)) << "the storage dispatcher wrote the routed run";

    // Routed back to the storage: the next run is written, the window hears nothing of it.
    const std::size_t heard = window.calls.size();
    system->updateImageRouting(system->storageImageDispatcher());
    const std::filesystem::path stored = folder.path() / "stored.xvol";
    api.startAcquiring(dapiVisit(rest, stored), focus);
    ASSERT_TRUE(runUntil([&ended] { return ended == 2; }, 120s)) << "the second acquisition did not end";
    EXPECT_EQ(window.calls.size(), heard);
    EXPECT_TRUE(std::filesystem::is_regular_file(stored));
}

} // namespace
