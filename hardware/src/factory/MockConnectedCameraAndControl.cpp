#include "hardware/factory/MockConnectedCameraAndControl.h"

#include "hardware/DeviceEvents.h"
#include "hardware/camera/CameraMode.h"
#include "hardware/control/ZVControlMockPort.h"

#include <atomic>
#include <mutex>

namespace zv::devices {

namespace {

// What the handlers share with the coupling; kept alive by every handler that may still run.
struct CouplingState
{
    std::mutex mutex;
    std::size_t hologramCount = 1;
    IBaslerInterface* camera = nullptr;
    ZVControlMockPort* port = nullptr;
    std::size_t images = 0;
    std::atomic<bool> armRotating{false};
    // Set when the coupling goes: cameras made later by a creator still installed stay uncoupled.
    bool detached = false;

    // Under the mutex.
    bool coupled() const
    {
        if (port == nullptr || !armRotating || camera == nullptr || !camera->isGrabbing())
            return false;
        const int mode = camera->mode();
        return mode == static_cast<int>(CameraMode::Calibration) || mode == static_cast<int>(CameraMode::Acquisition);
    }

    void update()
    {
        const std::lock_guard lock(mutex);
        if (port != nullptr)
            port->setFullTurnPaused(coupled());
    }

    void image()
    {
        const std::lock_guard lock(mutex);
        if (!coupled())
            return;
        if (++images >= hologramCount) {
            images = 0;
            port->sendPositionFound();
        }
    }
};

} // namespace

struct MockConnectedCameraAndControl::Private
{
    std::shared_ptr<CouplingState> state = std::make_shared<CouplingState>();
};

MockConnectedCameraAndControl::MockConnectedCameraAndControl(std::size_t hologramCount) : d(std::make_unique<Private>())
{
    d->state->hologramCount = hologramCount > 0 ? hologramCount : 1;
}

MockConnectedCameraAndControl::~MockConnectedCameraAndControl()
{
    const std::lock_guard lock(d->state->mutex);
    if (d->state->port != nullptr)
        d->state->port->setDestructionCallback(nullptr);
    d->state->port = nullptr;
    d->state->camera = nullptr;
    d->state->detached = true;
}

void MockConnectedCameraAndControl::registerCameraMock(const CameraCreator& creator)
{
    setCameraCreatorSlot([state = d->state, creator](TraceableState& parent) -> CameraInterfaceCreator {
        auto factory = creator(parent);
        return [state, factory](CameraDeviceEvents& events) {
            auto camera = factory(events);
            IBaslerInterface* const binding = camera.get();
            // Direct: the handlers run on the thread that emits (the events object's thread); the
            // binding is the context, so the connections end with the camera.
            QObject::connect(
                &events, &CameraDeviceEvents::grabStarted, binding, [state] { state->update(); }, Qt::DirectConnection);
            QObject::connect(
                &events, &CameraDeviceEvents::grabStopped, binding, [state] { state->update(); }, Qt::DirectConnection);
            QObject::connect(
                &events, &CameraDeviceEvents::newImage, binding, [state] { state->image(); }, Qt::DirectConnection);
            // A camera destroyed before the coupling must not be asked about its grabbing.
            QObject::connect(
                binding, &QObject::destroyed, binding,
                [state, binding] {
                    const std::lock_guard lock(state->mutex);
                    if (state->camera == binding)
                        state->camera = nullptr;
                },
                Qt::DirectConnection);
            {
                const std::lock_guard lock(state->mutex);
                if (!state->detached)
                    state->camera = binding;
            }
            return camera;
        };
    });
}

void MockConnectedCameraAndControl::registerConnectedMockPorts(ZVControlMockPort& port)
{
    const auto& state = d->state;
    const std::lock_guard lock(state->mutex);
    state->port = &port;
    // The flag is stored and the lock released before the update step takes it again.
    port.setArmRotationCallback([state](bool rotating) {
        {
            const std::lock_guard flagLock(state->mutex);
            state->armRotating = rotating;
        }
        state->update();
    });
    port.setDestructionCallback([state] {
        const std::lock_guard destructionLock(state->mutex);
        state->port = nullptr;
        state->armRotating = false;
    });
}

} // namespace zv::devices
