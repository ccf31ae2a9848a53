#pragma once

// The lever through which tests and the emulation set-up steer the emulated camera: whether it
// connects, how many holograms make a full turn, its frame rate, whether grabbing may start or a
// frame is skipped (subclasses override those two), and its removal from the computer.
//
// Threads: the flags are atomic and may be read and written from any thread. The removal callback
// is installed and cleared on the device thread and called from tests and the emulation set-up;
// it is set, cleared and called under the controller's lock, so once clearRemovalCallback returns
// the callback neither runs nor will run. The callback may clear itself, but must not wait for
// another thread that sets or clears it. grabStartAllowed and skipFrame run on the camera's
// worker thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

namespace zv::devices {

class MockCameraController
{
public:
    static constexpr int defaultFrameRate = 1000000;

    /// A hologram count of 0 counts as 1; a frame rate below 1 as 1.
    explicit MockCameraController(std::size_t hologramCount, int frameRate = defaultFrameRate);
    MockCameraController(const MockCameraController&) = delete;
    MockCameraController& operator=(const MockCameraController&) = delete;
    virtual ~MockCameraController();

    /// Asked before the emulated camera reports that grabbing started; true by default.
    virtual bool grabStartAllowed();
    /// Asked before each frame; true skips it. False by default.
    virtual bool skipFrame();

    /// When false, the emulated camera's connection attempt fails. True at construction.
    bool cameraPresent() const;
    void setCameraPresent(bool present);
    /// Holograms per full turn of the illumination arm; never 0.
    std::size_t hologramCount() const;
    void setHologramCount(std::size_t count);
    /// Emulated frames per second; never below 1.
    int frameRate() const;
    void setFrameRate(int framesPerSecond);

    /// Installed by the emulated camera when it initialises.
    void setRemovalCallback(std::function<void()> callback);
    /// Cleared by the emulated camera when it disconnects; waits for a call in progress.
    void clearRemovalCallback();
    bool hasRemovalCallback() const;
    /// Makes the emulated camera behave as unplugged; false when no camera installed the callback.
    bool removeCamera();

private:
    std::atomic<bool> m_cameraPresent{true};
    std::atomic<std::size_t> m_hologramCount;
    std::atomic<int> m_frameRate;
    // Recursive, so that the callback may clear itself on the calling thread.
    mutable std::recursive_mutex m_callbackMutex;
    std::function<void()> m_removalCallback;
};

} // namespace zv::devices
