#pragma once

// The emulated camera binding: goes through the device life cycle as its controller allows,
// keeps the exposure, gain and window it is given, and while capture is on serves the images of
// the active mode at the controller's frame rate from a worker thread. White-light and
// fluorescence frames carry the gain (hundredths) and exposure (ms) as a bit pattern in their
// first four rows.
//
// Threads: lives on the device thread, which must run its event loop (capture start timer,
// waitForImage). The worker produces grabStarted, grabStopped and newImage and hands each to
// the events object's thread as a queued call that emits it there, in order. At most two frames
// are on their way at any time: a frame due while two are undelivered is skipped, so a receiver
// slower than the frame rate is never flooded. waitForImage passes over frames still queued from
// before its call, as a real camera gives the next frame it takes.
//
// A trigger (the emulated control unit's side of the pair) may stamp each frame with the arm's
// place in its turn: it is asked on the worker, with no lock of the camera held, before each frame
// is taken, and told on the events object's thread as the stamped frame is handed to newImage's
// receivers. A frame the trigger holds back is not taken; the worker asks again a frame period later.

#include <hardware/DeviceEvents.h>
#include <hardware/camera/CameraImageSource.h>
#include <hardware/camera/IBaslerInterface.h>
#include <hardware/factory/MockCameraController.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace zv::devices {

/// A frame's place in the arm's turn, and which rotation of the arm (counted by the trigger) it
/// belongs to.
struct TurnStamp
{
    std::size_t position = 0;
    std::uint64_t rotation = 0;
};

class IExposureTrigger
{
public:
    struct Answer
    {
        /// No frame now.
        bool hold = false;
        /// Empty for a frame the unit does not trigger.
        std::optional<TurnStamp> stamp;
    };
    virtual ~IExposureTrigger() = default;
    /// Before the worker takes a frame in mode (a CameraMode value).
    virtual Answer expose(int mode) = 0;
    /// On the events object's thread, just before a stamped frame is emitted through newImage.
    virtual void delivered(const TurnStamp& stamp) = 0;
};

class BaslerMockInterface : public IBaslerInterface
{
    Q_OBJECT
public:
    /// Starts the worker; std::system_error when it cannot. source defaults to the test data.
    BaslerMockInterface(const std::shared_ptr<MockCameraController>& controller, CameraDeviceEvents& events,
                        std::unique_ptr<ICameraImageSource> source = nullptr);
    ~BaslerMockInterface() override;

    void start() override;
    void initialise() override;
    void checkConfiguration() override;
    void configure() override;
    void disconnectDevice() override;
    void stop() override;
    void setReadyCheck(std::function<bool()> readyCheck) override;
    bool isReady() const override;

    ReconstructionData::CameraPixelSize pixelSize() const override;
    std::string modelName() const override;
    bool isGrabbing() const override;
    void markConfigured() override;
    void setGain(double fraction) override;
    void setExposure(double microseconds) override;
    void setCapture(bool on) override;
    PlaneData<unsigned char> latestImage() override;
    PlaneData<unsigned char> waitForImage(std::int64_t timeoutMs) override;
    void applyModeSettings(const CameraSettings& settings, const CameraImageFormat& format) override;
    CameraImageFormat sensorFormat() const override;
    void setMode(int mode, const FluoChannel& channel) override;
    int mode() const override;

    /// Any thread; frames taken after the call ask trigger (nothing: untriggered frames).
    void setTrigger(std::shared_ptr<IExposureTrigger> trigger);

private:
    struct Private;
    void work();
    std::unique_ptr<Private> d;
};

} // namespace zv::devices
