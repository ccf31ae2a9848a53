#include "BaslerUSBWrappers.h"

#include <hardware/Disconnection.h>
#include <hardware/GenericDevice.h>

#include <logging/Guard.h>
#include <logging/Logger.h>

#include <chrono>
#include <cstring>
#include <string>

namespace zv::devices {

namespace {

auto hardwareLogger()
{
    return logger::getLogger("Hardware");
}

} // namespace

PylonConfigurationEventHandler::PylonConfigurationEventHandler(GenericDevice& owner, CameraDeviceEvents& events,
                                                               std::atomic<bool>& removed)
    : m_owner(owner), m_events(events), m_removed(removed)
{
}

void PylonConfigurationEventHandler::onGrabStarted()
{
    hardwareLogger()->debug("{}:{} Camera capture started", ZV_HERE);
    emit m_events.grabStarted();
}

void PylonConfigurationEventHandler::onGrabStopped()
{
    hardwareLogger()->debug("{}:{} Camera capture stopped", ZV_HERE);
    emit m_events.grabStopped();
}

void PylonConfigurationEventHandler::onCameraDeviceRemoved()
{
    m_removed = true;
    hardwareLogger()->warn("{}:{} Camera removal detected", ZV_HERE);
    emit m_owner.connectionLost();
}

PylonImageEventHandler::PylonImageEventHandler(CameraDeviceEvents& events) : m_events(events) {}

void PylonImageEventHandler::onImageGrabbed(const sdk::GrabResult* result)
{
    logger::guard("Hardware", ZV_HERE, "Something wrong in Image Grabber!", [&] {
        if (!result) {
            hardwareLogger()->error("{}:{} invalid grab result", ZV_HERE);
            return;
        }
        if (!result->succeeded) {
            hardwareLogger()->error("{}:{} Camera error: {} {}", ZV_HERE, result->errorCode, result->errorDescription);
            return;
        }
        if (!result->buffer) {
            hardwareLogger()->error("{}:{} GetBuffer failed", ZV_HERE);
            return;
        }
        const int width = result->width;
        const int height = result->height;
        PlaneData<unsigned char> frame;
        {
            std::lock_guard lock(m_mutex);
            if (m_plane.height() != height || m_plane.width() != width)
                m_plane = PlaneData<unsigned char>(height, width);
            // data() detaches only when a receiver still holds the previous frame.
            std::memcpy(m_plane.data(), result->buffer, static_cast<std::size_t>(height) * std::size_t(width));
            m_ready = true;
            frame = m_plane;
        }
        m_imageReady.notify_all();
        emit m_events.newImage(frame);
    });
}

PlaneData<unsigned char> PylonImageEventHandler::latest() const
{
    std::lock_guard lock(m_mutex);
    return m_plane;
}

PlaneData<unsigned char> PylonImageEventHandler::waitForNext(std::int64_t timeoutMs)
{
    std::unique_lock lock(m_mutex);
    m_ready = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!m_imageReady.wait_until(lock, deadline, [this] { return m_ready; }))
        throw Disconnection(ModuleType::Camera, "no frame within " + std::to_string(timeoutMs) + " ms");
    return m_plane;
}

} // namespace zv::devices
