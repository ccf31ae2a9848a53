// The microscope implementation over the emulated instrument: connection errors, readiness,
// configuration (with signed and unsigned files), settings, and the destruction handshake.

#include <devices/testing/EmulatedMicroscopeFixture.h>

#include <devices/ConfigurationXml.h>
#include <devices/UserErrors.h>
#include "impls/Morvane_P.h"
#include <devices/impls/ConfigurationFileProvider.h>
#include <devices/support/ICalibrationHelper.h>
#include <devices/mock/MockConfiguration.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <devices/utils/MorvaneDatabase.h>

#include <hardware/DeviceEvents.h>
#include <hardware/DeviceLifeCycle.h>
#include <hardware/Disconnection.h>
#include <hardware/camera/BaslerMockInterface.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/CameraErrors.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IZVControlDevice.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/stage/IMotorisedStageDevice.h>
#include <hardware/testbench/BenchImageSource.h>
#include <testsupport/Expect.h>
#include <zvtools/Events.h>
#include <zvtools/TState.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <regex>
#include <thread>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;

// Gives no configuration of its own, which leaves the choice to the mock provider; fixed() hands
// over one with values the test knows.
std::unique_ptr<ConfigurationProvider> builtIn()
{
    return std::make_unique<zv::MockConfigurationProvider>(ZvModel::ZVK2, std::nullopt);
}

std::unique_ptr<ConfigurationProvider> fixed(const Configuration& configuration)
{
    return std::make_unique<zv::MockConfigurationProvider>(ZvModel::ZVK2, configuration);
}

// Reduces the errors to their problem texts and keeps their order, so a comparison also checks
// which error comes first.
std::vector<std::string> problems(const std::vector<ZVError>& errors)
{
    std::vector<std::string> texts;
    for (const auto& error : errors) {
        texts.push_back(error.problem);
    }
    return texts;
}

// --- Connection ------------------------------------------------------------------------------

struct ConnectionRow
{
    // Becomes the last part of the gtest name, so it must be unique among the rows and hold only
    // letters, digits or underscores.
    const char* name;
    // The second value in the rows' braces is the control unit; where it is false, a control
    // connection failure is expected.
    MicroscopeSetup setup;
    // Expected in this order, the camera's error before the unit's.
    std::vector<std::string> errors;
    // Whether the operations are expected to be wired, which takes both a usable camera and a
    // unit.
    bool wired;
};

// Joins the emulated microscope fixture with one row as parameter, so each row gets a microscope
// of its own.
class Connection : public EmulatedMicroscopeTest, public ::testing::WithParamInterface<ConnectionRow>
{
};

TEST_P(Connection, ErrorsAreHandedOutOnceAndOperationsAreWiredOnlyWithUnitAndCamera)
{
    const ConnectionRow& row = GetParam();
    build(row.setup, builtIn());
    EXPECT_EQ(problems(microscope->popConnectionErrors()), row.errors);
    // The first call emptied the list, so the second must return nothing; otherwise a user would
    // be told of the same error twice.
    EXPECT_TRUE(microscope->popConnectionErrors().empty());
    EXPECT_EQ(log.contains("Operations wired"), row.wired);
    EXPECT_EQ(microscope->hasDeviceAttached(), row.setup.control);
    // Compared as a pair of booleans, so the warning must also be absent when a unit is attached.
    EXPECT_EQ(log.contains("No ZV connected", spdlog::level::warn), !row.setup.control);
    // Rows with a unit make no claim about isConnected() here, only about the attached device.
    if (!row.setup.control) {
        EXPECT_FALSE(microscope->isConnected());
    }
}

// A camera on USB 2 counts as an error and keeps the operations unwired even with a unit present;
// the last row alone expects no errors and wired operations.
INSTANTIATE_TEST_SUITE_P(
    MorvaneImpl, Connection,
    ::testing::Values(
        ConnectionRow{
            "CameraOnUsb2", {CameraPresence::OnUsb2, true, true, true}, {CameraUsb2Connection().problem}, false},
        ConnectionRow{"CameraMissingNoUnit",
                      {CameraPresence::Missing, false, false, false},
                      {CameraNotFound().problem, ControlConnectionFailure().problem},
                      false},
        ConnectionRow{"CameraOnUsb2NoUnit",
                      {CameraPresence::OnUsb2, false, true, false},
                      {CameraUsb2Connection().problem, ControlConnectionFailure().problem},
                      false},
        ConnectionRow{
            "NoUnit", {CameraPresence::Emulated, false, true, true}, {ControlConnectionFailure().problem}, false},
        ConnectionRow{"Everything", {CameraPresence::Emulated, true, true, true}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Readiness -------------------------------------------------------------------------------

TEST_F(EmulatedMicroscopeTest, AllDevicesReadyAnnounceThemselvesThenTheMicroscopeIsRecorded)
{
    // The default setup has all four devices, as the log line checked below shows.
    build({}, builtIn());
    ASSERT_TRUE(waitReady());
    // This signal closes the sequence, so once it has come the recorded names hold everything that
    // the order check needs.
    ASSERT_TRUE(recorder->waitCount("microscopeDescriptionChanged", 1));
    const auto names = recorder->names();
    const auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name); };
    // The readiness announces itself in this order.
    const auto ready = at("zvReady");
    ASSERT_NE(ready, names.end());
    // Searched from zvReady onwards, because capabilitiesChanged can also be emitted earlier,
    // while the configuration is handled, and such a one must not satisfy the order.
    const auto capabilities = std::find(ready, names.end(), "capabilitiesChanged");
    ASSERT_NE(capabilities, names.end());
    EXPECT_NE(std::find(capabilities, names.end(), "microscopeDescriptionChanged"), names.end());
    EXPECT_TRUE(log.contains("All connected devices are ready (camera=true, control=true, fluo=true, stage=true)"));

    // The entry is written after the announcement, from the device thread's next turn.
    ASSERT_TRUE(databaseFile->waitWrites(1));
    const auto entries = database->getMicroscopesInfo();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].serialNumber, mockSerialNumber());
    EXPECT_EQ(entries[0].model, firmwareModelId(ZvModel::ZVK2));
    // Date and time down to the second are required; the open end allows a fraction or a zone.
    EXPECT_TRUE(std::regex_match(entries[0].lastUsed, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}.*)")))
        << entries[0].lastUsed;
    EXPECT_TRUE(microscope->isConnected());
    EXPECT_TRUE(microscope->hasFluo());

    // A later ready of a device, all being ready, announces everything again.
    flushSignals();
    const int writes = databaseFile->writes();
    const int announced = recorder->count("zvReady");
    const int described = recorder->count("microscopeDescriptionChanged");
    // Emitted on the device thread, where the devices' own signals are handled.
    runAndWait([this] { emit microscope->control()->events().ready(); });
    EXPECT_TRUE(recorder->waitCount("zvReady", announced + 1));
    EXPECT_TRUE(recorder->waitCount("microscopeDescriptionChanged", described + 1));
    EXPECT_TRUE(databaseFile->waitWrites(writes + 1));
    // The serial is the same, so the second write replaces the entry and adds none.
    EXPECT_EQ(database->getMicroscopesInfo().size(), 1u);
}

TEST_F(EmulatedMicroscopeTest, NotYetReadyNamesTheFirstUnreadyDeviceOnly)
{
    build({}, builtIn());
    ASSERT_TRUE(waitReady());
    // Unplugged for good: the camera stays unready.
    cameraController->setCameraPresent(false);
    ASSERT_TRUE(cameraController->removeCamera());
    ASSERT_TRUE(recorder->waitCount("disconnected", 1));
    // An empty turn of the device thread: work queued there by the disconnection is done before
    // the log is cleared.
    runAndWait([] {});
    // Drops the lines from start-up, when devices may also have been unready, so the checks below
    // see this one event only.
    log.clear();
    flushSignals();
    const int announced = recorder->count("zvReady");
    // The unit reports ready while the camera is missing: the check stops at the camera and says
    // nothing of the other devices.
    runAndWait([this] { emit microscope->control()->events().ready(); });
    EXPECT_TRUE(log.contains("Camera is not yet ready", spdlog::level::debug));
    EXPECT_FALSE(log.contains("Control is not yet ready"));
    EXPECT_FALSE(log.contains("Fluo is not yet ready"));
    EXPECT_FALSE(log.contains("Stage is not yet ready"));
    EXPECT_FALSE(log.contains("All connected devices are ready"));
    // An announcement made by mistake would have to arrive before the count is compared, or the
    // test would pass too early.
    flushSignals();
    EXPECT_EQ(recorder->count("zvReady"), announced);
}

// --- Configuration ---------------------------------------------------------------------------

TEST_F(EmulatedMicroscopeTest, TheFirstConfigurationIsAppliedOnce)
{
    Configuration configuration = instrumentConfiguration();
    // Differs from the 10.0 offered later, so the magnification tells which configuration is in
    // force.
    configuration.magnification = 61.5;
    build({}, fixed(configuration));
    ASSERT_TRUE(waitReady());
    EXPECT_TRUE(microscope->isConfigured());
    EXPECT_NE(helper(), nullptr);
    // The signature line is logged once for each configuration that begins to be applied, so these
    // tests count applications by it.
    EXPECT_EQ(log.matching("Config signature").size(), 1u);

    Configuration other = configuration;
    other.magnification = 10.0;
    // Skips the request and delivers a second configuration directly. The microscope is already
    // configured, so neither the signature line nor the magnification may change.
    runAndWait([&] { emit provider->configurationFound(other); });
    EXPECT_EQ(log.matching("Config signature").size(), 1u);
    EXPECT_DOUBLE_EQ(microscope->magnification(), 61.5);
}

TEST_F(EmulatedMicroscopeTest, WithoutACameraTheConfigurationSetsTheFlagButMakesNoHelper)
{
    build({CameraPresence::Missing, true, false, false}, builtIn());
    ASSERT_TRUE(log.contains("Camera not connected", spdlog::level::warn));
    // waitReady() is of no use here, since without a camera the microscope does not become ready;
    // the flag is polled for up to 20 seconds.
    const auto until = std::chrono::steady_clock::now() + 20s;
    bool configured = false;
    while (!configured && std::chrono::steady_clock::now() < until) {
        // Waits at most 200 ms for one more signal and then looks at the flag anyway, so a signal
        // that came before the count was taken costs one round and not the test.
        recorder->waitCount("capabilitiesChanged", recorder->count("capabilitiesChanged") + 1, 200ms);
        configured = microscope->isConfigured();
    }
    ASSERT_TRUE(configured);
    // The flag alone does not promise a helper: code that needs one has to check it separately.
    EXPECT_EQ(helper(), nullptr);
    EXPECT_FALSE(log.contains("Initializing autofocus"));
    EXPECT_FALSE(microscope->isReady());
}

/// The emulated camera, lost while its settings are applied when the test asks for it.
class CameraLostOnSettings : public BaslerMockInterface
{
public:
    // Takes the same arguments as the ordinary emulated camera plus the shared flag, so it can
    // stand in its place.
    CameraLostOnSettings(const std::shared_ptr<MockCameraController>& controller, CameraDeviceEvents& events,
                         std::unique_ptr<ICameraImageSource> source, std::shared_ptr<std::atomic<bool>> loseNext)
        : BaslerMockInterface(controller, events, std::move(source)), m_loseNext(std::move(loseNext))
    {
    }
    void applyModeSettings(const CameraSettings& settings, const CameraImageFormat& format) override
    {
        // Reads and clears the request in one step, so exactly one call throws; later calls, also
        // on a camera created anew, go to the base class.
        if (m_loseNext->exchange(false)) {
            // Thrown before the base class is called, so the lost attempt leaves no settings in
            // the camera.
            throw Disconnection(ModuleType::Camera, "lost in the test");
        }
        BaslerMockInterface::applyModeSettings(settings, format);
    }

private:
    // Shared with the test, because the camera belongs to the microscope and the test still reads
    // the flag when it no longer has access to that object.
    std::shared_ptr<std::atomic<bool>> m_loseNext;
};

TEST_F(EmulatedMicroscopeTest, ADisconnectionWhileConfiguringLeavesItToTheNextConfiguration)
{
    auto loseNext = std::make_shared<std::atomic<bool>>(true);
    // Set before build(), since the creator must be replaced by the time the microscope asks for
    // its camera.
    afterInstall = [this, loseNext] {
        setCameraCreatorSlot([controller = cameraController, b = bench,
                              loseNext](zv::TraceableState& parent) -> CameraInterfaceCreator {
            // Controller, bench and flag are captured as copies, but the parent state by
            // reference, so that state has to outlive the creator.
            return [controller, b, loseNext, &parent](CameraDeviceEvents& events) -> std::unique_ptr<IBaslerInterface> {
                auto camera = std::make_unique<CameraLostOnSettings>(
                    controller, events, std::make_unique<bench::BenchImageSource>(b), loseNext);
                // Done before the camera is handed over, so that none of its state changes are
                // missed by the state machine.
                connectDeviceToStateMachine(*camera, "camera", parent);
                return camera;
            };
        });
    };
    build({CameraPresence::Emulated, true, false, false}, builtIn());
    // The signal comes even though the configuration broke off, which makes it usable as the sign
    // that the attempt is over.
    ASSERT_TRUE(recorder->waitCount("capabilitiesChanged", 1, 20s));
    // A cleared flag shows that the settings were really reached and the disconnection thrown;
    // otherwise the checks below would prove nothing.
    EXPECT_FALSE(loseNext->load());
    // One line: the attempt had begun when the camera was lost, yet it leaves neither the flag nor
    // a helper behind.
    EXPECT_EQ(log.matching("Config signature").size(), 1u);
    EXPECT_FALSE(microscope->isConfigured());
    EXPECT_EQ(helper(), nullptr);

    // The unit identifies itself again: this configuration is applied from the start.
    runAndWait([this] {
        emit microscope->control()->events().connectedToDevice(QString::fromStdString(mockSerialNumber()), true);
    });
    EXPECT_TRUE(microscope->isConfigured());
    EXPECT_NE(helper(), nullptr);
    // The second attempt repeats all steps and does not resume the broken one, so its signature
    // line is logged as well.
    EXPECT_EQ(log.matching("Config signature").size(), 2u);
}

TEST_F(EmulatedMicroscopeTest, AMissingConfigurationIsReportedWithTheStoredSerialNumber)
{
    // Nothing creates this file, so the provider finds no configuration for the unit.
    build({CameraPresence::Emulated, true, false, false},
          std::make_unique<zv::ConfigurationFileProvider>((m_dir / "absent.xml").string()));
    ASSERT_TRUE(recorder->waitCount("configurationError", 1, 20s));
    // The serial number belongs to the device thread.
    std::string serial;
    runAndWait([&] { serial = microscope->serialNumber(); });
    // The serial comes from the unit and is stored before the configuration is known, so that the
    // error can name the instrument.
    EXPECT_EQ(serial, mockSerialNumber());
    EXPECT_FALSE(microscope->isConfigured());
}

TEST_F(EmulatedMicroscopeTest, AFailingProviderIsReportedAsAMissingConfiguration)
{
    class FailingProvider : public ConfigurationProvider
    {
    public:
        // Throws from inside the request. The microscope has to catch this and emit the same
        // signal as for a missing file, with the provider's own message kept in the log.
        void configurationRequested(QString) override { throw std::runtime_error("store unreachable"); }
    };
    build({CameraPresence::Emulated, true, false, false}, std::make_unique<FailingProvider>());
    ASSERT_TRUE(recorder->waitCount("configurationError", 1, 20s));
    EXPECT_TRUE(log.contains("store unreachable", spdlog::level::err));
    EXPECT_FALSE(microscope->isConfigured());
}

/// The configuration file of the emulated instrument, signed, unsigned or changed after signing.
class SignedFiles : public EmulatedMicroscopeTest
{
protected:
    // The trace in the loop below prints these as numbers: 0 signed, 1 unsigned, 2 tampered.
    enum class Kind
    {
        Signed,
        Unsigned,
        Tampered,
    };

    // Writes the configuration under a name made from its serial and returns the path. The order
    // is fixed: sign first, change afterwards, since a change made before signing would be covered
    // by the signature.
    std::filesystem::path writeFile(Kind kind, const Configuration& configuration)
    {
        std::string text = zv::configToXml(configuration);
        if (kind != Kind::Unsigned) {
            text = signDocument(text);
        }
        if (kind == Kind::Tampered) {
            const std::string magnification = "magnification=\"";
            const std::size_t at = text.find(magnification);
            // Not an ASSERT, because that returns without a value and this function has to return
            // a path.
            EXPECT_NE(at, std::string::npos);
            // Puts a digit in front of the number, so "40" would become "140": still well-formed
            // and readable, but no longer the text that was signed.
            text.insert(at + magnification.size(), "1");
        }
        return m_dir.writeFile("config_" + configuration.serial + ".xml", text);
    }
};

TEST_F(SignedFiles, AnUnsignedOrTamperedFileIsAppliedButNeverSilently)
{
    // Each kind gets a complete microscope of its own, built and destroyed within the round.
    for (const Kind kind : {Kind::Signed, Kind::Unsigned, Kind::Tampered}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto path = writeFile(kind, getMockConfiguration(mockSerialNumber(), ZvModel::ZVK2));
        build({CameraPresence::Emulated, true, false, false},
              std::make_unique<zv::ConfigurationFileProvider>(path.string()));
        ASSERT_TRUE(waitReady());
        EXPECT_TRUE(microscope->isConfigured());
        // Only the intact signature passes without notice; the other two kinds are applied too,
        // but with one signal and a warning in the log.
        const bool trusted = kind == Kind::Signed;
        flushSignals();
        EXPECT_EQ(recorder->count("unsignedConfigFile"), trusted ? 0 : 1);
        EXPECT_EQ(log.matching("Config signature").size(), 1u);
        EXPECT_EQ(log.contains("Config signature", spdlog::level::warn), !trusted);
        // A repeated request (the unit identifies itself again) changes nothing.
        runAndWait([this] {
            emit microscope->control()->events().connectedToDevice(QString::fromStdString(mockSerialNumber()), true);
        });
        // A second turn, for work that the repeated identification may have queued during the
        // first.
        runAndWait([] {});
        flushSignals();
        EXPECT_EQ(recorder->count("unsignedConfigFile"), trusted ? 0 : 1);
        destroy();
        // The signature line is expected once per round, so lines of the previous kind must not
        // remain; the serial mocks are likewise unregistered before the next build registers its
        // own.
        log.clear();
        unregisterAllSerialMocks();
    }
}

TEST_F(SignedFiles, AnotherInstrumentOnTheUnitGetsItsOwnConfiguration)
{
    Configuration first = getMockConfiguration(mockSerialNumber(), ZvModel::ZVK2);
    // Different from the 60.0 of the second instrument, so the value shows whose configuration is
    // in force.
    first.magnification = 40.0;
    const auto path = writeFile(Kind::Signed, first);
    build({CameraPresence::Emulated, true, false, false},
          std::make_unique<zv::ConfigurationFileProvider>(path.string()));
    ASSERT_TRUE(waitReady());
    EXPECT_DOUBLE_EQ(microscope->magnification(), 40.0);
    // Kept for comparison: the second configuration has to bring a helper of its own.
    const auto firstHelper = helper();
    ASSERT_NE(firstHelper, nullptr);

    Configuration second = getMockConfiguration("AB-CD-EF-01-23-45-67-89", ZvModel::ZVK2);
    second.serial = "AB-CD-EF-01-23-45-67-89";
    second.magnification = 60.0;
    const std::string text = signDocument(zv::configToXml(second));
    // Keeps the first file's name although the content belongs to another serial, because the
    // provider was given this one path.
    m_dir.writeFile(path.filename().string(), text);
    // Changed before the disconnection, so that the unit reports the new serial when it comes
    // back.
    unit->setSerial(second.serial);
    // Counted beforehand, so the wait below needs an announcement made after the exchange and is
    // not met by the first one.
    const int announced = recorder->count("zvReady");
    ASSERT_TRUE(unit->disconnect());
    ASSERT_TRUE(recorder->waitCount("zvReady", announced + 1, 30s));

    EXPECT_TRUE(log.contains("replaces", spdlog::level::warn));
    std::string serial;
    runAndWait([&] { serial = microscope->serialNumber(); });
    EXPECT_EQ(serial, second.serial);
    EXPECT_DOUBLE_EQ(microscope->magnification(), 60.0);
    // One line for each instrument: a different serial lifts the rule that a configured microscope
    // ignores further configurations.
    EXPECT_EQ(log.matching("Config signature").size(), 2u);
    const auto secondHelper = helper();
    ASSERT_NE(secondHelper, nullptr);
    EXPECT_NE(secondHelper, firstHelper);
    // Checks the content as well, since a new helper could still carry the old configuration.
    EXPECT_EQ(secondHelper->config().serial, second.serial);
    // Applied whole: no step of the new configuration refused (the operations' states take the new helper).
    EXPECT_FALSE(log.contains("Unexpected error in device work"));
}

// --- Settings --------------------------------------------------------------------------------

TEST_F(EmulatedMicroscopeTest, FluorescenceParametersReachTheUnitInWholeMilliseconds)
{
    build({}, builtIn());
    ASSERT_TRUE(waitReady());
    struct Row
    {
        double exposureMs;
        // Period first, then exposure. For 19.5 ms the period is 20.5, cut to 20, and the exposure
        // 19; for 12.7 ms the period of 13.7 is raised to 20; for 100 ms it is 101.
        std::string line;
    };
    // Period: the exposure plus 1 ms, at least 20 ms; both truncated to milliseconds, sent in us.
    const Row rows[] = {{5.0, "FLUO TRG 20000 5000"},
                        {19.0, "FLUO TRG 20000 19000"},
                        {19.5, "FLUO TRG 20000 19000"},
                        {12.7, "FLUO TRG 20000 12000"},
                        {100.0, "FLUO TRG 101000 100000"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        // Needed between rows: 19.0 and 19.5 expect the same line, so a leftover from one would
        // satisfy the other.
        unit->clear();
        // The parameters take seconds, so 19.5 ms is passed as 0.0195.
        const zv::FluoParameters parameters(zv::FluoChannel::GFP, 1,
                                            zv::FluoParameters::Seconds(row.exposureMs / 1000.0), 3, 50,
                                            zv::DistanceMicrometres(0.0));
        // From the test's thread: the devices are reached on the device thread.
        EXPECT_TRUE(microscope->setFluoParameters(parameters));
        // Runs on the device thread after the settings were made, so that the command has gone out
        // before the received lines are read.
        runAndWait([this] { microscope->control()->synchronise(2s); });
        const auto lines = unit->lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.line), lines.end());
    }
}

TEST_F(EmulatedMicroscopeTest, WithoutALightSourceFluorescenceParametersAreRefused)
{
    build({CameraPresence::Emulated, true, false, false}, builtIn());
    // A missing light source is an error of the caller: the exception comes back to the calling
    // thread, and the call does not just return false.
    zv::test::expectLoggedThrow<zv::LogicError>(
        [&] {
            microscope->setFluoParameters(zv::FluoParameters(zv::FluoChannel::GFP, 1, zv::FluoParameters::Seconds(0.01),
                                                             0, 50, zv::DistanceMicrometres(0.0)));
        },
        "Fluo module not connected.");
}

TEST_F(EmulatedMicroscopeTest, OpticalConstantsComeFromTheConfiguration)
{
    // Milliseconds here but seconds in minimalHoloshotDuration(), hence the 2.5 expected below.
    appConfig->acquisition.armTurnTimeMsec = 2500;
    Configuration configuration = instrumentConfiguration();
    // Every value differs from the others, so two that were swapped on the way would show.
    configuration.fourierFilterCY = 101.0;
    configuration.fourierFilterCX = 202.0;
    configuration.fourierFilterR = 33.0;
    configuration.fourierFilterApod = 0.25;
    configuration.gsXMotion = zv::Vec2D(1.5, -0.5);
    configuration.gsYMotion = zv::Vec2D(0.25, 2.0);
    build({CameraPresence::Emulated, true, false, false}, fixed(configuration));
    ASSERT_TRUE(waitReady());
    // The order is Y, X, radius: the 101.0 of fourierFilterCY comes first.
    EXPECT_EQ(microscope->fourierFilter(), (std::array<double, 3>{101.0, 202.0, 33.0}));
    EXPECT_DOUBLE_EQ(microscope->fourierFilterApod(), 0.25);
    const auto vectors = microscope->gridscanMotionVectors();
    EXPECT_EQ(vectors[0], configuration.gsXMotion);
    EXPECT_EQ(vectors[1], configuration.gsYMotion);
    EXPECT_DOUBLE_EQ(microscope->minimalHoloshotDuration().count(), 2.5);
    // The test sets no pixel size, so it only requires that both sides are positive.
    const auto pixel = microscope->cameraPixelSize();
    EXPECT_GT(pixel[0], 0.0);
    EXPECT_GT(pixel[1], 0.0);
}

/// The gain the emulated camera stamped into a white-light frame, in hundredths.
std::uint32_t stampedGain(const zv::PlaneData<unsigned char>& frame)
{
    // Rebuilt bit by bit from the first pixels, the lowest bit first.
    std::uint32_t gain = 0;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        // Bit n sits in pixel 2n, and 255 means set. A gain of 37 is 32 + 4 + 1, so pixels 0, 4
        // and 10 are 255. The last pixel read is 62, so a frame needs at least 63.
        if (frame.data()[2 * bit] == 255) {
            gain |= 1u << bit;
        }
    }
    return gain;
}

TEST_F(EmulatedMicroscopeTest, TheWhiteLightGainSetFromAnotherThreadReachesTheFrames)
{
    build({CameraPresence::Emulated, true, false, false}, builtIn());
    ASSERT_TRUE(waitReady());
    // Called from the test's thread; getWLGain() must return the new value at once, while the
    // frames show whether it also reached the camera.
    microscope->updateAndSetWLGain(0.37);
    EXPECT_DOUBLE_EQ(microscope->getWLGain(), 0.37);

    // Guards the frames, which the slot fills on the emitting thread while the test waits on its
    // own.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<zv::PlaneData<unsigned char>> frames;
    QMetaObject::Connection connection;
    runAndWait([&] {
        // A direct connection runs the slot on the thread that emits the frame, so it does not
        // depend on the microscope's event loop.
        connection = QObject::connect(
            &microscope->camera()->events(), &CameraDeviceEvents::newImage, microscope.get(),
            [&](const zv::PlaneData<unsigned char>& frame) {
                std::lock_guard lock(mutex);
                frames.push_back(frame);
                arrived.notify_all();
            },
            Qt::DirectConnection);
        // Started only after the connection exists, so the first frame is not missed.
        microscope->camera()->setCapture(true);
    });
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a frame that arrived before the wait began. A timeout must not
        // leave the test here, as the slot still refers to the local variables.
        EXPECT_TRUE(arrived.wait_for(lock, 10s, [&] { return !frames.empty(); }));
    }
    // Capture is stopped and the slot disconnected before the mutex and the frames go out of
    // scope.
    runAndWait([&] {
        microscope->camera()->setCapture(false);
        QObject::disconnect(connection);
    });
    ASSERT_FALSE(frames.empty());
    // The gain is stamped in hundredths: 0.37 becomes 37.
    EXPECT_EQ(stampedGain(frames.front()), 37u);
}

// --- Progress and exit -----------------------------------------------------------------------

TEST_F(EmulatedMicroscopeTest, ProgressEventsBecomeTheProgressSignalAndOthersAreOnlyLogged)
{
    build({CameraPresence::Emulated, true, false, false}, builtIn());
    // Qt owns a posted event and deletes it after delivery, so neither event is freed here.
    QCoreApplication::postEvent(microscope.get(), new zv::ProgressEvent(40, "Calibration", "Centring", true));
    // A newly registered type is one that the microscope cannot know, so it must fall through
    // without a progress signal.
    QCoreApplication::postEvent(microscope.get(), new QEvent(static_cast<QEvent::Type>(QEvent::registerEventType())));
    // Two empty turns, so that the posted events and whatever they queue are handled before the
    // signals are flushed and counted.
    runAndWait([] {});
    runAndWait([] {});
    flushSignals();
    EXPECT_EQ(recorder->count("progress"), 1);
}

TEST_F(EmulatedMicroscopeTest, AfterExitTheDevicesAreGone)
{
    build({}, builtIn());
    ASSERT_TRUE(waitReady());
    // Run on the device thread, to which the devices belong.
    runAndWait([this] { microscope->onExit(); });
    EXPECT_FALSE(microscope->hasDeviceAttached());
    // After the exit the accessors return null or false, so callers have to check the camera
    // before using it.
    EXPECT_EQ(microscope->camera(), nullptr);
    EXPECT_FALSE(microscope->isConnected());
    EXPECT_FALSE(microscope->hasFluo());
    // Also set on exit, so that an operation still running sees it and ends.
    EXPECT_TRUE(d->abortRequested.load());
}

// --- Destruction -----------------------------------------------------------------------------

TEST_F(EmulatedMicroscopeTest, TheDestructorEndsInBoundedTimeWhileAnOperationRuns)
{
    build({}, builtIn());
    ASSERT_TRUE(waitReady());
    // Makes sure that the operation is running before the destruction begins; otherwise the test
    // could pass without one in the way.
    std::promise<void> started;
    std::atomic<bool> finished{false};
    // An operation that ends only on the abort request, as the calibration procedures do.
    Morvane_P* device = d;
    // Refers to local variables of the test, which is in order only because destroy() does not
    // return before the operation has ended.
    device->runOnDeviceThread([device, &started, &finished] {
        started.set_value();
        while (!device->abortRequested.load()) {
            std::this_thread::sleep_for(1ms);
        }
        finished = true;
    });
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    // Without the abort the hand-over would wait for the operation; the operation ends, and so
    // the device thread is not stopped by force.
    destroy();
    // Set after the loop, so it proves that the operation left by itself: a thread stopped by
    // force would not have got there.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(log.contains("had to be terminated"));
}

/// A child of the microscope with a timer of its own; tells at its end how many timers its
/// thread's dispatcher still holds for it.
class TimerProbe : public QObject
{
public:
    // The result goes into a shared counter, because the probe is already destroyed when the test
    // reads it.
    TimerProbe(QObject* parent, std::shared_ptr<std::atomic<int>> leftAtEnd)
        : QObject(parent), m_leftAtEnd(std::move(leftAtEnd))
    {
    }
    ~TimerProbe() override
    {
        // This is the dispatcher of the running thread, so the number is meaningful only if the
        // probe is destroyed on the thread it belongs to.
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        // A thread without a dispatcher has no timers to ask for; the counter then keeps its
        // starting value.
        if (dispatcher == nullptr) {
            return;
        }
        m_leftAtEnd->store(static_cast<int>(dispatcher->registeredTimers(this).size()));
        // What is left would fire into this object once it is freed.
        dispatcher->unregisterTimers(this);
    }

private:
    std::shared_ptr<std::atomic<int>> m_leftAtEnd;
};

TEST_F(EmulatedMicroscopeTest, ATimerStoppedByAnEventQueuedBehindTheHandOverLeavesNoRegistrationBehind)
{
    MicroscopeSetup setup;
    // Gives the microscope this thread as the target of the hand-over, so the probe's destructor
    // runs here and asks this thread's dispatcher.
    setup.buildOnCallingThread = true;
    build(setup, builtIn());
    ASSERT_TRUE(waitReady());
    // Starts at -1, which tells a destructor that never stored a count from one that found no
    // timers.
    auto leftAtEnd = std::make_shared<std::atomic<int>>(-1);
    TimerProbe* probe = nullptr;
    int timerId = 0;
    runAndWait([&] {
        // Created on the device thread, because a QObject must live on the thread of its parent
        // and start its timers there.
        probe = new TimerProbe(microscope.get(), leftAtEnd);
        // Long enough not to fire during the test, so only killTimer() can remove it.
        timerId = probe->startTimer(60s);
    });
    ASSERT_NE(timerId, 0);
    // The device thread waits until the destructor has queued the hand-over; then the stop of the
    // probe's timer is queued behind it, as a signal of the devices would be, and goes with the
    // probe to this thread.
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be copied, which lets the queued function be copied too; a plain
    // std::future can only be moved.
    std::shared_future<void> released = release->get_future().share();
    bool releasedHere = false;
    // Blocks the device thread, so whatever is queued from now on stays in line in the order it
    // was posted.
    d->runOnDeviceThread([released] { released.wait(); });
    QObject context;
    // Runs when this thread next handles events, which happens inside destroy() if the destructor
    // waits for the hand-over with an event loop.
    QTimer::singleShot(0, &context, [&] {
        QMetaObject::invokeMethod(
            probe, [probe, timerId] { probe->killTimer(timerId); }, Qt::QueuedConnection);
        // Set before the release, so the flag records that this callback, and not the fallback
        // below, let the device thread go on.
        releasedHere = true;
        release->set_value();
    });
    destroy();
    // If the callback did not run, the device thread would wait on the promise for ever; this sets
    // it, and the expectation after it reports the failure.
    if (!releasedHere) {
        release->set_value();
    }
    EXPECT_TRUE(releasedHere) << "the destructor did not wait for the hand-over";
    // Zero means that the stop took effect although the probe changed threads in between; a
    // registration carried over to this thread would be counted as 1.
    EXPECT_EQ(leftAtEnd->load(), 0);
}

} // namespace
} // namespace zv::devices::test
