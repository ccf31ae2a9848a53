#pragma once

// What the GenICam back-end's tests and benchmark run on: Aravis's fake camera, in process or as
// the separate program arv-fake-gv-camera-0.8 on the loopback, in a network of the process's own
// that holds the loopback alone, so that no other address is ever reached.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace zv::test {
class PeerProcess;
}

namespace zv::devices::testing {

/// Moves this process into a new network namespace with the loopback up and nothing else; the
/// children it starts later share it. Call first in main, before any thread exists. Exits the
/// process with a message when the system refuses.
void isolateNetworkToLoopback();

/// The model the fake camera plays in the binding's tests: a known model of the binding.
inline constexpr const char* FAKE_INSTRUMENT_MODEL = "acA1920-155um";

/// Writes into folder a GenICam description for Aravis's fake camera, made from Aravis's own,
/// that gives it the instrument camera's model name and the standard feature names the binding
/// uses (ExposureTime, Gain, HeightMax, WidthMax, CenterX, CenterY, LineSelector, LineSource,
/// ExposureMode, trigger source Line3) over the fake camera's registers. Returns its path.
std::filesystem::path writeInstrumentCameraDescription(const std::filesystem::path& folder);

/// arv-fake-gv-camera-0.8 on 127.0.0.1 as a child process; killing it unplugs the camera.
class FakeGigECamera
{
public:
    /// serial names the camera ("Aravis-Fake-<serial>"); genicam (when not empty) is its description.
    explicit FakeGigECamera(std::string serial, std::filesystem::path genicam = {});
    ~FakeGigECamera();
    FakeGigECamera(const FakeGigECamera&) = delete;
    FakeGigECamera& operator=(const FakeGigECamera&) = delete;

    /// Starts the program; false when it could not start.
    bool start();
    /// SIGKILL, as a pulled cable: the camera stops answering at once.
    void kill();
    bool running() const;
    /// The device name Aravis lists it under.
    std::string deviceId() const { return "Aravis-Fake-" + m_serial; }
    /// Everything the program printed so far.
    std::string output() const;

private:
    std::string m_serial;
    std::filesystem::path m_genicam;
    std::unique_ptr<zv::test::PeerProcess> m_process;
};

} // namespace zv::devices::testing
