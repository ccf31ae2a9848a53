#pragma once

// The microscope implementation over the whole emulated instrument (BenchInstrument.h): the
// control unit of the model the test asks for, coupled with the camera behind the optical bench,
// the LED source and the stage, each present or not as the test asks, built with the configuration
// provider the test gives on a thread with its own event loop (as the application builds it on its
// main thread), or on the test's own thread. The signals of the microscope, its device-thread
// object and its information object are recorded.

#include <devices/testing/BenchInstrument.h>
#include <devices/testing/ConfigurationFixture.h>
#include <devices/testing/EmulatedInstrumentFixture.h>
#include <devices/testing/SignalRecorder.h>

#include <devices/impls/MorvaneImpl.h>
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
class ICalibrationHelper;
class Morvane_P;
class MockCameraController;
class MockStagePortController;
} // namespace zv::devices

namespace zv::devices::test {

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

class EmulatedMicroscopeTest : public zv::test::ConfigurationFixture
{
protected:
    EmulatedMicroscopeTest();
    ~EmulatedMicroscopeTest() override;

    void TearDown() override;

    /// Installs the emulated devices of setup and builds the microscope with provider, on creator's
    /// thread or, as setup asks, on the test's (whose event loop the test then runs).
    void build(const MicroscopeSetup& setup, std::unique_ptr<ConfigurationProvider> provider);
    /// The bench instrument of setup with its small-frame configuration and short values
    /// (prepareBenchInstrument), and the microscope on it.
    void buildOnBench(const MicroscopeSetup& setup);
    /// Waits until the microscope is configured and every present device is ready.
    bool waitReady();
    /// Runs call on the building thread and waits for it.
    void onBuildingThread(const std::function<void()>& call);
    /// Destroys the microscope on its building thread.
    void destroy();
    /// Runs call on the device thread and waits for it; what it throws is thrown here. A call the
    /// device thread has not begun within 10 s is dropped (std::runtime_error here).
    void runAndWait(const std::function<void()>& call);
    /// The calibration helper, read on the device thread.
    std::shared_ptr<ICalibrationHelper> helper();
    /// Returns once the recorder has taken every signal emitted before the call.
    void flushSignals();
    /// Waits until the recorder has taken the signal count times in all, running this thread's
    /// event loop meanwhile when the microscope was built here.
    bool waitSignal(const std::string& name, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    zv::test::IsolatedSettings m_settings;
    zv::test::LogCapture log;
    // The parts, made by the constructor and installed by build; the names below are the parts'.
    std::unique_ptr<BenchInstrument> m_instrument;
    std::shared_ptr<bench::OpticalBench>& bench;
    std::shared_ptr<InstrumentUnit>& unit;
    std::shared_ptr<MockCameraController>& cameraController;
    std::shared_ptr<MockStagePortController>& stageController;
    std::unique_ptr<zv::appConfig::AppConfig> appConfig;
    std::shared_ptr<WatchedDatabaseFile> databaseFile;
    std::shared_ptr<MorvaneDatabase> database;
    zv::test::ServerThread creator;
    /// The thread the microscope was built on: creator's, or the test's own.
    bool m_builtHere = false;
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
