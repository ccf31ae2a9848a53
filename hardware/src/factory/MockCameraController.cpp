#include "hardware/factory/MockCameraController.h"

#include <algorithm>

namespace zv::devices {

MockCameraController::MockCameraController(std::size_t hologramCount, int frameRate)
    : m_hologramCount(std::max<std::size_t>(hologramCount, 1)), m_frameRate(std::max(frameRate, 1))
{
}

MockCameraController::~MockCameraController() = default;

bool MockCameraController::grabStartAllowed()
{
    return true;
}

bool MockCameraController::skipFrame()
{
    return false;
}

bool MockCameraController::cameraPresent() const
{
    return m_cameraPresent.load();
}

void MockCameraController::setCameraPresent(bool present)
{
    m_cameraPresent.store(present);
}

std::size_t MockCameraController::hologramCount() const
{
    return m_hologramCount.load();
}

void MockCameraController::setHologramCount(std::size_t count)
{
    // A full turn needs at least one hologram: 0 would stall the turn count of the coupled control unit.
    m_hologramCount.store(std::max<std::size_t>(count, 1));
}

int MockCameraController::frameRate() const
{
    return m_frameRate.load();
}

void MockCameraController::setFrameRate(int framesPerSecond)
{
    // The frame period is derived from the rate; a rate below 1 has none.
    m_frameRate.store(std::max(framesPerSecond, 1));
}

void MockCameraController::setRemovalCallback(std::function<void()> callback)
{
    const std::lock_guard lock(m_callbackMutex);
    m_removalCallback = std::move(callback);
}

void MockCameraController::clearRemovalCallback()
{
    const std::lock_guard lock(m_callbackMutex);
    m_removalCallback = nullptr;
}

bool MockCameraController::hasRemovalCallback() const
{
    const std::lock_guard lock(m_callbackMutex);
    return static_cast<bool>(m_removalCallback);
}

bool MockCameraController::removeCamera()
{
    const std::lock_guard lock(m_callbackMutex);
    if (!m_removalCallback)
        return false;
    // A copy runs, so that the callback may clear (and destroy) the installed one.
    const auto callback = m_removalCallback;
    callback();
    return true;
}

} // namespace zv::devices
