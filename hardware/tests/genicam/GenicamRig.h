#pragma once

// The camera device on a GenICam SDK under the device life cycle, as the factory builds it, with
// its signals and frames counted on the test's thread.

#include <hardware/DeviceLifeCycle.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/GenicamInterface.h>
#include <hardware/camera/sdk/AravisCameraSdk.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/GenicamFakes.h>

#include <definitions/CameraSettings.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/TState.h>

#include <QAbstractState>
#include <QState>

#include <memory>
#include <mutex>

namespace zv::devices::testing {

inline CameraSettings settingsOf(double exposureSeconds, int gainPercent)
{
    CameraSettings settings;
    settings.exposure.setValue(CameraSettings::Seconds(exposureSeconds));
    settings.gain.setValue(gainPercent / 100.0);
    return settings;
}

/// The description of the instrument's camera for the fake camera, written once per process.
inline const std::filesystem::path& instrumentDescription()
{
    static const zv::test::TemporaryDir folder;
    static const std::filesystem::path path = writeInstrumentCameraDescription(folder.path());
    return path;
}

/// Aravis with its in-process fake camera playing the instrument's camera.
inline std::shared_ptr<sdk::AravisCameraSdk> fakeInstrumentSdk()
{
    sdk::AravisSdkOptions options;
    options.fakeInterface = true;
    options.fakeGenicamFile = instrumentDescription().string();
    return std::make_shared<sdk::AravisCameraSdk>(options);
}

/// Aravis as the product uses it: the fake interface off.
inline std::shared_ptr<sdk::AravisCameraSdk> plainSdk()
{
    return std::make_shared<sdk::AravisCameraSdk>();
}

/// An SDK that keeps the camera it created last, so that a test reads the camera's nodes.
class KeepingSdk : public sdk::ICameraSdk
{
public:
    explicit KeepingSdk(std::shared_ptr<sdk::ICameraSdk> inner) : m_inner(std::move(inner)) {}
    void initialize() override { m_inner->initialize(); }
    void terminate() override { m_inner->terminate(); }
    std::size_t enumerateDevices() override { return m_inner->enumerateDevices(); }
    std::shared_ptr<sdk::ISdkCamera> createFirstDevice() override
    {
        auto camera = m_inner->createFirstDevice();
        const std::lock_guard lock(m_mutex);
        m_last = camera;
        return camera;
    }
    std::shared_ptr<sdk::ISdkCamera> last()
    {
        const std::lock_guard lock(m_mutex);
        return m_last.lock();
    }

private:
    std::shared_ptr<sdk::ICameraSdk> m_inner;
    std::mutex m_mutex;
    std::weak_ptr<sdk::ISdkCamera> m_last;
};

inline appConfig::AcquisitionConfig hologramOf(int height, int width)
{
    appConfig::AcquisitionConfig config;
    config.holoDimY = height;
    config.holoDimX = width;
    return config;
}

class CameraRig
{
public:
    CameraRig(std::shared_ptr<sdk::ICameraSdk> sdk, const appConfig::AcquisitionConfig& config)
        : machine("machine"), running(new TraceableState("running", QState::ParallelStates, &machine)),
          camera([sdk](CameraDeviceEvents& events) { return std::make_unique<GenicamInterface>(events, sdk); }, config)
    {
        useShortReconnectionDelayForTesting(std::chrono::milliseconds(50));
        connectDeviceToStateMachine(camera.binding(), "camera", *running);
        auto& events = camera.events();
        QObject::connect(&events, &DeviceEvents::ready, &events, [this] { ++readySignals; });
        QObject::connect(&events, &DeviceEvents::disconnected, &events, [this] { ++disconnections; });
        QObject::connect(&events, &CameraDeviceEvents::grabStarted, &events, [this] { ++grabStarted; });
        QObject::connect(&events, &CameraDeviceEvents::grabStopped, &events, [this] { ++grabStopped; });
        QObject::connect(&events, &CameraDeviceEvents::newImage, &events, [this](const PlaneData<unsigned char>& f) {
            const std::lock_guard lock(mutex);
            ++frames;
            last = f;
        });
        machine.setInitialState(running);
        machine.start();
    }

    ~CameraRig()
    {
        machine.stop();
        useShortReconnectionDelayForTesting(std::chrono::milliseconds(3000));
    }

    /// Configures the camera (exposure 10 ms, gain 0 in every mode) and waits until it is ready.
    bool configureAndWaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        if (!processEventsUntil([&] { return active() == "configPending" || camera.isReady(); }, timeout))
            return false;
        if (!camera.isReady()) {
            const auto s = settingsOf(0.01, 0);
            camera.configure(s, s, s, s);
        }
        return processEventsUntil([&] { return camera.isReady(); }, timeout);
    }

    QString active() const
    {
        auto* state = running->findChild<QState*>("camera");
        if (!state)
            return {};
        for (auto* child : state->findChildren<QAbstractState*>(Qt::FindDirectChildrenOnly)) {
            if (child->active())
                return child->objectName();
        }
        return {};
    }

    int frameCount()
    {
        const std::lock_guard lock(mutex);
        return frames;
    }

    PlaneData<unsigned char> lastFrame()
    {
        const std::lock_guard lock(mutex);
        return last;
    }

    TraceableStateMachine machine;
    TraceableState* running;
    CameraBasler camera;
    int readySignals = 0;
    int disconnections = 0;
    int grabStarted = 0;
    int grabStopped = 0;

private:
    std::mutex mutex;
    int frames = 0;
    PlaneData<unsigned char> last;
};

/// Whether a frame of Aravis's fake camera (exposure 10 ms, gain 0) is its diagonal ramp.
inline bool isFakeCameraRamp(const unsigned char* data, int height, int width)
{
    const int base = data[0];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (data[y * width + x] != (base + x + y) % 255)
                return false;
        }
    }
    return true;
}

} // namespace zv::devices::testing
