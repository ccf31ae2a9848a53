#include "hardware/factory/MockConnectedCameraAndControl.h"

#include "hardware/DeviceEvents.h"
#include "hardware/camera/BaslerMockInterface.h"
#include "hardware/camera/CameraMode.h"
#include "hardware/control/ZVControlMockPort.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zv::devices {

namespace {

// What the handlers share with the coupling; kept alive by every handler that may still run. It
// is also the camera's trigger: the unit counts the arm's place in its turn at each exposure, so a
// frame shows where the arm stood when it was taken however late it reaches the host, and it
// reports the turn once the turn's last frame has reached the host; the next turn starts once the
// host has read the report.
struct CouplingState : IExposureTrigger
{
    std::mutex mutex;
    std::size_t hologramCount = 1;
    IBaslerInterface* camera = nullptr;
    ZVControlMockPort* port = nullptr;
    std::atomic<bool> armRotating{false};
    // Counted from the arm's last start; a stamp of an earlier rotation counts no more.
    std::uint64_t rotation = 0;
    std::size_t exposedCount = 0;
    std::size_t deliveredCount = 0;
    // Set when the coupling goes: cameras made later by a creator still installed stay uncoupled.
    bool detached = false;

    static bool hologramMode(int mode)
    {
        return mode == static_cast<int>(CameraMode::Calibration) || mode == static_cast<int>(CameraMode::Acquisition);
    }

    // Under the mutex.
    bool coupled() const
    {
        if (port == nullptr || !armRotating || camera == nullptr || !camera->isGrabbing())
            return false;
        return hologramMode(camera->mode());
    }

    void update()
    {
        const std::lock_guard lock(mutex);
        if (port != nullptr)
            port->setFullTurnPaused(coupled());
    }

    void armRotation(bool rotating)
    {
        {
            const std::lock_guard lock(mutex);
            if (armRotating != rotating) {
                ++rotation;
                exposedCount = 0;
                deliveredCount = 0;
            }
            armRotating = rotating;
        }
        // The flag is stored and the lock released before the update step takes it again.
        update();
    }

    Answer expose(int mode) override
    {
        const std::lock_guard lock(mutex);
        if (port == nullptr || !armRotating || !hologramMode(mode))
            return {};
        // A turn's first frame waits until the host has the frames of the turn before and has
        // read the unit's report of that turn ("POS FND" handled by the host's serial device, with
        // whatever its handling emitted): the host then sees the report between the two turns'
        // frames, as it counts them. Handed to the serial device is not enough: its own thread
        // reads the line later, and a starved one would let the next turn's first frame overtake
        // the report, which a host counting its frames takes for the turn before.
        if (exposedCount > 0 && exposedCount % hologramCount == 0
            && (deliveredCount < exposedCount || port->repliesPending()))
            return {true, std::nullopt};
        const TurnStamp stamp{exposedCount % hologramCount, rotation};
        ++exposedCount;
        return {false, stamp};
    }

    void delivered(const TurnStamp& stamp) override
    {
        const std::lock_guard lock(mutex);
        if (port == nullptr || stamp.rotation != rotation)
            return;
        ++deliveredCount;
        if (stamp.position + 1 == hologramCount)
            port->sendPositionFound();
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
            // A camera destroyed before the coupling must not be asked about its grabbing.
            QObject::connect(
                binding, &QObject::destroyed, binding,
                [state, binding] {
                    const std::lock_guard lock(state->mutex);
                    if (state->camera == binding)
                        state->camera = nullptr;
                },
                Qt::DirectConnection);
            bool coupled = false;
            {
                const std::lock_guard lock(state->mutex);
                coupled = !state->detached;
                if (coupled)
                    state->camera = binding;
            }
            if (auto* emulated = dynamic_cast<BaslerMockInterface*>(binding); emulated != nullptr && coupled)
                emulated->setTrigger(state);
            return camera;
        };
    });
}

void MockConnectedCameraAndControl::registerConnectedMockPorts(ZVControlMockPort& port)
{
    const auto& state = d->state;
    const std::lock_guard lock(state->mutex);
    state->port = &port;
    port.setArmRotationCallback([state](bool rotating) { state->armRotation(rotating); });
    port.setDestructionCallback([state] {
        const std::lock_guard destructionLock(state->mutex);
        state->port = nullptr;
        state->armRotating = false;
    });
}

} // namespace zv::devices
