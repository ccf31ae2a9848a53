#pragma once

// The binding's two SDK event handlers: capture start, stop and removal; and frames.

#include <hardware/DeviceEvents.h>
#include <hardware/camera/sdk/ICameraSdk.h>

#include <planedata/PlaneData.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zv::devices {

class GenericDevice;

class PylonConfigurationEventHandler : public sdk::ConfigurationEventHandler
{
public:
    PylonConfigurationEventHandler(GenericDevice& owner, CameraDeviceEvents& events, std::atomic<bool>& removed);

    void onGrabStarted() override;
    void onGrabStopped() override;
    void onCameraDeviceRemoved() override;

private:
    GenericDevice& m_owner;
    CameraDeviceEvents& m_events;
    std::atomic<bool>& m_removed;
};

class PylonImageEventHandler : public sdk::ImageEventHandler
{
public:
    explicit PylonImageEventHandler(CameraDeviceEvents& events);

    void onImageGrabbed(const sdk::GrabResult* result) override;

    /// A copy of the last frame.
    PlaneData<unsigned char> latest() const;
    /// The next frame that arrives after the call; Disconnection (Camera) after timeoutMs.
    PlaneData<unsigned char> waitForNext(std::int64_t timeoutMs);

private:
    CameraDeviceEvents& m_events;
    mutable std::mutex m_mutex;
    std::condition_variable m_imageReady;
    PlaneData<unsigned char> m_plane;
    bool m_ready = false;
};

} // namespace zv::devices
