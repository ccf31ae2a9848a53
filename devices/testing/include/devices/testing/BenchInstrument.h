#pragma once

// The emulated instrument behind the optical bench, as the microscope implementation finds it: the
// control unit (port 63) coupled with the bench camera, the LED source (port 47) and the stage
// (port 99), each present or not as the set-up asks, for the model asked (ZVK2 has the hardware
// autofocus, ZVK1 has not). installBenchInstrument is the whole of it for a program that has no
// GoogleTest fixture (the Python modules' test support among them): the parts installed, the
// configuration on which a full calibration succeeds at 256 x 256 and short waits in the
// application settings.
//
// Threads: the installations are process-wide; one bench instrument at a time. The parts are
// steered from any thread.

#include <devices/testing/EmulatedInstrumentFixture.h>

#include <devices/mock/BenchConfiguration.h>

#include <definitions/ZvModel.h>
#include <definitions/microscope/Configuration.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::appConfig {
class AppConfig;
}

namespace zv::devices {
class MockCameraController;
class MockStagePortController;
namespace bench {
class BenchLedSource;
class OpticalBench;
} // namespace bench
namespace testing {
class PortSettings;
}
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
    /// The model the control unit reports.
    ZvModel model = ZvModel::ZVK2;
    /// Builds the microscope on the calling thread (which then runs its event loop) instead of on a
    /// thread of its own.
    bool buildOnCallingThread = false;
};

/// The parts of the bench instrument: made by the constructor, installed by installBenchDevices,
/// uninstalled (every emulated port, the camera creator, the camera SDK) by the destructor.
class BenchInstrument
{
public:
    BenchInstrument();
    ~BenchInstrument();
    BenchInstrument(const BenchInstrument&) = delete;
    BenchInstrument& operator=(const BenchInstrument&) = delete;

    std::unique_ptr<testing::PortSettings> ports;
    std::shared_ptr<bench::OpticalBench> bench;
    std::shared_ptr<InstrumentUnit> unit;
    /// May be replaced before the installation (a camera that skips frames, for instance).
    std::shared_ptr<MockCameraController> cameraController;
    std::shared_ptr<MockStagePortController> stageController;
    /// The LED source's controller over the bench (made by installBenchDevices when the set-up has
    /// the LED source), which sets the bench's LED and counts the switch-offs.
    std::shared_ptr<bench::BenchLedSource> ledSource;
    /// What installBenchInstrument sets up: the small-frame configuration of the set-up's model.
    Configuration configuration;
};

/// Installs the present parts of setup where the device factories look for hardware.
void installBenchDevices(BenchInstrument& instrument, const MicroscopeSetup& setup);

using bench::smallFrameConfiguration;
using bench::useShortAppConfigValues;

/// The small-frame configuration of model into instrument.configuration (for the microscope's mock
/// configuration provider), the bench's spot for it, and the short values into config.
void prepareBenchInstrument(BenchInstrument& instrument, ZvModel model, appConfig::AppConfig& config);

/// The bench instrument of setup, prepared and installed.
std::unique_ptr<BenchInstrument> installBenchInstrument(const MicroscopeSetup& setup, appConfig::AppConfig& config);

} // namespace zv::devices::test
