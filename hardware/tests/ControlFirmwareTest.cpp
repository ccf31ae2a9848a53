#include "ControlUnitTestbed.h"

#include <hardware/control/ZVControl.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlSerial.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>

#include <definitions/sarnik/appsettings.h>
#include <foundation/VersionNumber.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

constexpr int PORT = 74;
constexpr const char* DEVICE_PATH = "/dev/ttyFirmwareTest";

// The control unit's serial device as it is, on the test's port.
class TestPortSerial : public ZVControlSerial
{
public:
    using ZVControlSerial::ZVControlSerial;
    bool acceptsPort(const SerialPortInfo& port) const override { return port.portNumber == PORT; }
};

std::string expectedVersion()
{
    const auto& firmware = VersionNumber::firmwareVersion;
    return std::to_string(firmware.value(VersionNumber::Major)) + "."
           + std::to_string(firmware.value(VersionNumber::Minor)) + "."
           + std::to_string(firmware.value(VersionNumber::Patch));
}

// A unit whose welcome block reports the given firmware and model identifier.
class FirmwareCheck : public ::testing::Test
{
protected:
    FirmwareCheck()
    {
        m_ports.mapPort(PORT, DEVICE_PATH);
        SerialPortEnumerator::instance().registerMockPort(
            {PORT, L"Firmware test unit", L""},
            [this](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
                return std::make_unique<testing::ControlUnitEmulator>(
                    m_controller, lines, loss, [this](const std::string& command) -> std::vector<std::string> {
                        if (command == "REQWM")
                            return {"WBEG",   "FW " + firmware,     "EV 02",         "LR 126",
                                    "LM 127", "SN " + serialNumber, "CM " + modelId, "WEND"};
                        return testing::unitAnswers(command);
                    });
            });
    }

    ~FirmwareCheck() override
    {
        m_device.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
    }

    void make(const std::set<ZvModel>& accepted = acceptAllZvModels)
    {
        m_device = std::make_unique<ZVControl>(
            [](ZVControlInfoStore& info, const TriggerParams& trigger) {
                return std::make_unique<TestPortSerial>(info, trigger, 100ms, 100ms);
            },
            appConfig::AcquisitionConfig{}, accepted);
        auto& events = m_device->events();
        QObject::connect(&events, &ZVControlDeviceEvents::connectedToDevice,
                         [this](const QString& serial, bool compatible) {
                             record("connected " + serial.toStdString() + (compatible ? " yes" : " no"));
                         });
        QObject::connect(&events, &ZVControlDeviceEvents::firmwareUpdating,
                         [this](bool updating) { record(updating ? "updating" : "updated"); });
        QObject::connect(&events, &ZVControlDeviceEvents::firmwareLoadingError, [this] { record("error"); });
        QObject::connect(&m_device->serial(), &GenericDevice::requestStop, [this] { ++m_stops; });
    }

    /// One connection: the port opens, the unit is identified, the check runs on this thread.
    void identify()
    {
        m_events.clear();
        m_stops = 0;
        auto& serial = m_device->serial();
        serial.start();
        ASSERT_EQ(serial.portNumber(), PORT);
        int initialised = 0;
        // Emitted on the serial worker: counted on this thread, queued.
        const auto connection =
            QObject::connect(&serial, &GenericDevice::initialised, &m_device->events(), [&] { ++initialised; });
        serial.initialise();
        ASSERT_TRUE(processEventsUntil([&] { return initialised > 0; }));
        QObject::disconnect(connection);
    }

    /// The events once the last one expected has come.
    std::vector<std::string> outcome(const std::string& last, std::size_t count)
    {
        EXPECT_TRUE(processEventsUntil([&] { return m_events.size() >= count && m_events.back() == last; }, 20s));
        // Nothing more follows.
        processEventsUntil([] { return false; }, 20ms);
        return m_events;
    }

    /// An upload script that records its argument and exits with code.
    void writeScript(int code)
    {
        writeScript("echo \"$1\" >> calls\necho flashing $1\necho 'no verify' >&2\nexit " + std::to_string(code)
                    + "\n");
    }

    void writeScript(const std::string& text)
    {
        std::filesystem::create_directories(firmwareFolder());
        std::ofstream(firmwareFolder() / "updateFW.sh") << text;
    }

    std::vector<std::string> calls() const
    {
        std::ifstream file(firmwareFolder() / "calls");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path firmwareFolder() const { return m_folder.path() / "firmware"; }

    void record(const std::string& event) { m_events.push_back(event); }

    int stops() const { return m_stops; }

    std::string firmware = expectedVersion();
    std::string serialNumber = "AB-CD-EF-01-23-45-67-89";
    std::string modelId = "ZV-K2";

    testing::PortSettings m_ports;
    test::TemporaryDir m_folder;
    test::ScopedEnv m_firmwareSetting{"ZV_FIRMWARE_DIR", (m_folder.path() / "firmware").string()};
    std::shared_ptr<MockSerialPortController> m_controller = std::make_shared<MockSerialPortController>();
    std::unique_ptr<ZVControl> m_device;
    std::vector<std::string> m_events;
    int m_stops = 0;
};

TEST_F(FirmwareCheck, TheFolderSettingDefaultsToTheBinariesFolder)
{
    EXPECT_EQ(zv::devices::firmwareFolder(), (m_folder.path() / "firmware").string());
    test::ScopedEnv unset("ZV_FIRMWARE_DIR", std::nullopt);
    EXPECT_EQ(std::filesystem::path(zv::devices::firmwareFolder()).filename(), "firmware");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(zv::devices::firmwareFolder()).parent_path()));
}

TEST_F(FirmwareCheck, AModelOutsideTheAcceptedSetIsIncompatibleAndStopped)
{
    test::LogCapture log;
    make({ZvModel::ZV09, ZvModel::ZVK6});
    identify();
    EXPECT_EQ(outcome("connected AB-CD-EF-01-23-45-67-89 no", 1),
              std::vector<std::string>{"connected AB-CD-EF-01-23-45-67-89 no"});
    EXPECT_EQ(stops(), 1);
    EXPECT_TRUE(log.contains("Your device model ZV-K2 is not supported in this software.", spdlog::level::err));
}

TEST_F(FirmwareCheck, TheExpectedAndTheDevelopmentFirmwareAreAccepted)
{
    // The unit writes three numbers: "99.99.99" is version 99.99.99.0.
    for (const auto& version : {expectedVersion(), std::string("99.99.99")}) {
        SCOPED_TRACE(version);
        firmware = version;
        modelId = "ZV-K-unknown"; // the empty set accepts even an unknown model
        make();
        identify();
        EXPECT_EQ(outcome("connected AB-CD-EF-01-23-45-67-89 yes", 1),
                  std::vector<std::string>{"connected AB-CD-EF-01-23-45-67-89 yes"});
        EXPECT_EQ(stops(), 0);
        EXPECT_EQ(m_device->serial().portNumber(), PORT);
        m_device.reset();
    }
}

TEST_F(FirmwareCheck, AnOutdatedFirmwareIsUploadedOnceThroughTheTool)
{
    firmware = "1.5.0";
    writeScript(0);
    make();
    test::LogCapture log;
    testing::HardwareLogLevel debug(spdlog::level::debug);
    identify();
    EXPECT_EQ(outcome("connected AB-CD-EF-01-23-45-67-89 yes", 3),
              (std::vector<std::string>{"updating", "updated", "connected AB-CD-EF-01-23-45-67-89 yes"}));
    EXPECT_EQ(stops(), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{DEVICE_PATH});
    // The port belongs to the tool meanwhile.
    EXPECT_EQ(m_device->serial().portNumber(), -1);
    EXPECT_TRUE(log.contains("Outdated firmware 1.5.0.0, expected " + VersionNumber::firmwareVersion.str(false)
                                 + "; Upload attempt 1",
                             spdlog::level::info));
    EXPECT_TRUE(log.contains(std::string("flashing ") + DEVICE_PATH + "\n\n\nno verify", spdlog::level::debug));
    EXPECT_TRUE(log.contains("Firmware updated", spdlog::level::info));

    // The next connection still reports it outdated: no second upload.
    identify();
    EXPECT_EQ(outcome("error", 2), (std::vector<std::string>{"updating", "error"}));
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_TRUE(log.contains("Upload attempt 2"));
}

TEST_F(FirmwareCheck, AFailingToolIsAnError)
{
    firmware = "1.6.140";
    writeScript(3);
    make();
    test::LogCapture log;
    identify();
    EXPECT_EQ(outcome("error", 2), (std::vector<std::string>{"updating", "error"}));
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(calls(), std::vector<std::string>{DEVICE_PATH});
    EXPECT_TRUE(log.contains("Firmware update failure (0, 3)", spdlog::level::info));
}

TEST_F(FirmwareCheck, ADeviceDestroyedDuringAnUploadEndsTheTool)
{
    firmware = "1.6.140";
    writeScript("echo \"$1\" > started.part && mv started.part started\nexec sleep 60\n");
    make();
    identify();
    ASSERT_TRUE(zv::test::waitForFile(firmwareFolder() / "started", std::chrono::seconds(20)).has_value());
    const auto start = std::chrono::steady_clock::now();
    m_device.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    processEventsUntil([] { return false; }, 20ms);
    EXPECT_EQ(m_events, std::vector<std::string>{"updating"});
}

TEST_F(FirmwareCheck, AMissingFolderIsAnError)
{
    firmware = "1.6.140";
    make();
    test::LogCapture log;
    identify();
    EXPECT_EQ(outcome("error", 2), (std::vector<std::string>{"updating", "error"}));
    EXPECT_EQ(stops(), 1);
    EXPECT_TRUE(log.contains("No firmware directory found", spdlog::level::err));
    EXPECT_EQ(m_device->serial().portNumber(), -1);
}

TEST_F(FirmwareCheck, AToolThatCannotStartIsAnError)
{
    firmware = "1.6.140";
    // The folder exists but cannot be the tool's working directory.
    std::ofstream(firmwareFolder()) << "not a folder";
    make();
    test::LogCapture log;
    identify();
    EXPECT_EQ(outcome("error", 2), (std::vector<std::string>{"updating", "error"}));
    EXPECT_EQ(stops(), 1);
    EXPECT_TRUE(log.contains("The firmware upload tool could not be started", spdlog::level::err));
}

} // namespace
} // namespace zv::devices
