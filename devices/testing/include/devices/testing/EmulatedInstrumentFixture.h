#pragma once

// The coupled emulated camera and control unit behind an optical bench, identified, configured and
// ready, with this thread as their device thread. Every command line the emulated unit accepts is
// recorded at its port, in order.

#include <devices/mock/BenchConfiguration.h>

#include <definitions/microscope/Configuration.h>
#include <hardware/camera/CameraImageSource.h>
#include <hardware/testbench/BenchControlUnit.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::devices {
class CameraBasler;
class MockCameraController;
class ZVControl;
namespace bench {
class OpticalBench;
}
namespace testing {
class PortSettings;
}
} // namespace zv::devices

class QState;
namespace zv {
class TraceableStateMachine;
}

namespace zv::devices::test {

/// The bench's controller that also keeps every accepted command line.
class RecordingBenchUnit : public bench::BenchControlUnit
{
public:
    using BenchControlUnit::BenchControlUnit;
    void commandAccepted(const std::string& command) override;
    std::vector<std::string> lines() const;
    void clear();
    /// Called with each accepted line, on the port's writing thread, before the bench takes it.
    void setLineObserver(std::function<void(const std::string&)> observer);
    /// Decides each reply line of the unit as MockSerialPortController::filterReply does; none
    /// delivers every line.
    void setReplyFilter(std::function<int(const std::string&)> filter);
    int filterReply(const std::string& line) override;
    /// False makes the unit's port refuse to open (the unit unplugged); the host's retries after
    /// the reconnection delay open it once true again. Any thread.
    void setOpenAllowed(bool allowed);
    bool canOpen() override;

private:
    std::atomic<bool> m_openAllowed{true};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::function<void(const std::string&)> m_observer;
    std::function<int(const std::string&)> m_replyFilter;
};

/// The frame a FixedFrameSource serves; set from the test's thread, read on the camera's worker.
class FrameSlot
{
public:
    void set(PlaneData<unsigned char> frame)
    {
        std::lock_guard lock(m_mutex);
        m_frame = std::move(frame);
    }
    PlaneData<unsigned char> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_frame;
    }

private:
    mutable std::mutex m_mutex;
    PlaneData<unsigned char> m_frame{2, 2};
};

/// Serves the slot's frame, whatever the camera is set to.
class FixedFrameSource : public ICameraImageSource
{
public:
    explicit FixedFrameSource(std::shared_ptr<FrameSlot> slot) : m_slot(std::move(slot)) {}
    PlaneData<unsigned char> frame(const CameraFrameRequest&) override { return m_slot->get(); }
    std::vector<PlaneData<unsigned char>> images(CameraMode, FluoChannel, std::size_t) override { return {}; }
    CameraImageFormat sensorFormat() override { return {1, 1, 1216, 1936}; }

private:
    std::shared_ptr<FrameSlot> m_slot;
};

using bench::instrumentConfiguration;

class EmulatedInstrument
{
public:
    using ImageSourceFactory = std::function<std::unique_ptr<ICameraImageSource>()>;

    /// images replaces the bench as the camera's source when given. exposureMicroseconds applies to
    /// every camera mode; holograms are hologramSize pixels square. cameraController replaces the
    /// emulated camera's default controller (30 holograms per turn, 100 frames per second).
    explicit EmulatedInstrument(const Configuration& configuration = instrumentConfiguration(),
                                ImageSourceFactory images = nullptr, int exposureMicroseconds = 1000,
                                int hologramSize = 1024,
                                std::shared_ptr<MockCameraController> cameraController = nullptr);
    ~EmulatedInstrument();
    EmulatedInstrument(const EmulatedInstrument&) = delete;
    EmulatedInstrument& operator=(const EmulatedInstrument&) = delete;

    CameraBasler& camera() { return *m_camera; }
    ZVControl& control() { return *m_control; }
    bench::OpticalBench& bench() { return *m_bench; }
    RecordingBenchUnit& unit() { return *m_unit; }
    /// Steers the emulated camera: its presence and its removal from the computer.
    MockCameraController& cameraController() { return *m_cameraController; }
    const Configuration& configuration() const { return m_configuration; }

    /// Returns once the unit has taken every line sent before.
    void sync();
    /// Grabs and drops one frame, so that the next one is rendered after the latest command.
    void dropFrame();

private:
    Configuration m_configuration;
    std::unique_ptr<testing::PortSettings> m_ports;
    std::shared_ptr<bench::OpticalBench> m_bench;
    std::shared_ptr<RecordingBenchUnit> m_unit;
    std::shared_ptr<MockCameraController> m_cameraController;
    std::unique_ptr<TraceableStateMachine> m_machine;
    std::unique_ptr<CameraBasler> m_camera;
    std::unique_ptr<ZVControl> m_control;
};

} // namespace zv::devices::test
