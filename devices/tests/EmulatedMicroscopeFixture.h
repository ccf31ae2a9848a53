#pragma once

// The microscope implementation over the whole emulated instrument: the control unit (port 63)
// coupled with the camera behind the optical bench, the LED source (port 47) and the stage (port
// 99), each present or not as the test asks, built on a thread with its own event loop (as the
// application builds it on its main thread) with the configuration provider the test gives. The
// signals of the microscope, its device-thread object and its information object are recorded.

#include "ConfigurationFixture.h"
#include "EmulatedInstrumentFixture.h"
#include "SignalRecorder.h"

#include <devices/impls/MorvaneImpl.h>
#include <devices/impls/Morvane_P.h>
#include <devices/utils/MorvaneDatabase.h>
#include <devices/utils/ZvDatabaseSerializer.h>

#include <definitions/sarnik/appsettings.h>
#include <hardware/testing/PortSettings.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ServerThread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ConfigurationProvider;

namespace zv::devices {
class MockCameraController;
class MockStagePortController;
} // namespace zv::devices

namespace zv::devices::test {

/// The bench's control unit, which can play another instrument: its welcome block then reports
/// that serial number (23 characters, as the unit sends them).
class InstrumentUnit : public RecordingBenchUnit
{
public:
    using RecordingBenchUnit::RecordingBenchUnit;
    /// Empty plays the emulator's own serial number. Any thread; the next welcome block uses it.
    void setSerial(const std::string& serial);
    int filterReply(const std::string& line) override;

private:
    std::mutex m_serialMutex;
    std::string m_serial;
    // The port's worker only.
    bool m_inBlock = false;
    bool m_injecting = false;
    std::vector<std::string> m_block;
};

/// The microscope database's file, telling each write.
class WatchedDatabaseFile : public ZvDatabaseSerializer
{
public:
    using ZvDatabaseSerializer::ZvDatabaseSerializer;
    void serialize(const QJsonDocument& document) const override;
    int writes() const;
    /// Waits until count writes in all were made.
    bool waitWrites(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_written;
    mutable int m_writes = 0;
};

enum class CameraPresence
{
    Emulated,
    OnUsb2,
    Missing,
};

struct MicroscopeSetup
{
    CameraPresence camera = CameraPresence::Emulated;
    bool control = true;
    bool led = true;
    bool stage = true;
};

class EmulatedMicroscopeTest : public zv::test::ConfigurationFixture
{
protected:
    EmulatedMicroscopeTest();
    ~EmulatedMicroscopeTest() override;

    void TearDown() override;

    /// Installs the emulated devices of setup and builds the microscope with provider.
    void build(const MicroscopeSetup& setup, std::unique_ptr<ConfigurationProvider> provider);
    /// Waits until the microscope is configured and every present device is ready.
    bool waitReady();
    /// Destroys the microscope on its building thread.
    void destroy();
    /// Runs call on the device thread and waits for it (10 s at most).
    void runAndWait(const std::function<void()>& call);
    /// The calibration helper, read on the device thread.
    std::shared_ptr<ICalibrationHelper> helper();
    /// Returns once the recorder has taken every signal emitted before the call.
    void flushSignals();

    zv::test::IsolatedSettings m_settings;
    zv::test::LogCapture log;
    std::unique_ptr<testing::PortSettings> m_ports;
    std::shared_ptr<bench::OpticalBench> bench;
    std::shared_ptr<InstrumentUnit> unit;
    std::shared_ptr<MockCameraController> cameraController;
    std::shared_ptr<MockStagePortController> stageController;
    std::unique_ptr<zv::appConfig::AppConfig> appConfig;
    std::shared_ptr<WatchedDatabaseFile> databaseFile;
    std::shared_ptr<MorvaneDatabase> database;
    zv::test::ServerThread creator;
    std::unique_ptr<MorvaneImpl> microscope;
    Morvane_P* d = nullptr;
    // The provider the microscope took over; lives as long as the microscope.
    ConfigurationProvider* provider = nullptr;
    // Lives on the building thread: the signals reach it queued.
    std::unique_ptr<SignalRecorder> recorder;
    /// Run by build once the emulated devices are installed, before the microscope is built.
    std::function<void()> afterInstall;
};

} // namespace zv::devices::test
