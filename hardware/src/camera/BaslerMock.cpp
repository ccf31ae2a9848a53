#include <hardware/camera/BaslerMockInterface.h>

#include <hardware/Disconnection.h>

#include <logging/Logger.h>

#include <foundation/CallOn.h>
#include <foundation/ThreadUtils.h>
#include <foundation/WaitServingEvents.h>

#include <QFuture>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zv::devices {

namespace {

auto hardwareLogger()
{
    return logger::getLogger("Hardware");
}

constexpr double PIXEL_SIZE = 5.86e-6;
// Frames emitted but not yet delivered to the events object's thread beyond which a due frame
// is skipped.
constexpr int MAX_UNDELIVERED = 2;

// Gain in hundredths on the first two rows, exposure in ms on the next two; row length is the
// plane's first size component.
void stamp(PlaneData<unsigned char>& plane, double gain, double exposureMicroseconds)
{
    const int length = plane.height();
    if (length < 64 || plane.width() < 4)
        return;
    const auto g = static_cast<std::uint32_t>(static_cast<std::int64_t>(gain * 100));
    const auto e = static_cast<std::uint32_t>(static_cast<std::int64_t>(exposureMicroseconds * 0.001));
    unsigned char* bytes = plane.data();
    const std::size_t l = static_cast<std::size_t>(length);
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned char gainByte = (g >> i) & 1u ? 255 : 0;
        const unsigned char exposureByte = (e >> i) & 1u ? 255 : 0;
        for (std::size_t offset : {2 * i, 2 * i + 1}) {
            bytes[offset] = gainByte;
            bytes[l + offset] = gainByte;
            bytes[2 * l + offset] = exposureByte;
            bytes[3 * l + offset] = exposureByte;
        }
    }
}

using Frame = PlaneData<unsigned char>;
using FrameNumber = std::shared_ptr<std::atomic<std::uint64_t>>;

/// The first frame events emits that was taken after the frame numbered takenBefore: each earlier
/// one is passed over on the emitting thread, where the wait goes on for the next without missing
/// any emission. Fails when no such frame comes by deadline or events goes first.
QFuture<Frame> frameAfter(const CameraDeviceEvents* events, const FrameNumber& emitting, std::uint64_t takenBefore,
                          std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return nextEmissionWhere(
        events, &CameraDeviceEvents::newImage,
        [emitting, takenBefore](const Frame&) { return emitting->load() > takenBefore; },
        std::max(left, std::chrono::milliseconds(0)));
}

} // namespace

struct BaslerMockInterface::Private
{
    Private(const std::shared_ptr<MockCameraController>& controller, CameraDeviceEvents& events,
            std::unique_ptr<ICameraImageSource> source)
        : controller(controller), events(events), source(std::move(source))
    {
        if (!this->source)
            this->source = std::make_unique<TestDataImageSource>();
    }

    /// Under the mutex.
    PlaneData<unsigned char> select(bool advance)
    {
        if (images.empty())
            return PlaneData<unsigned char>(window.height, window.width);
        if (advance && captureRequested)
            cursor = (cursor + 1) % images.size();
        // The stamp goes on a copy of its own: the stored image stays as it was served, and a
        // frame already handed out is never written again.
        PlaneData<unsigned char> frame = images[cursor];
        if (mode == static_cast<int>(CameraMode::WhiteLight) || mode == static_cast<int>(CameraMode::Fluorescence))
            stamp(frame, gain, exposure);
        return frame;
    }

    bool configured = false;
    // Set by the controller's removal callback on any thread, read by isReady on any thread.
    std::atomic<bool> removed{false};
    std::function<bool()> readyCheck;

    std::mutex mutex;
    std::condition_variable wake;
    bool captureRequested = false;
    bool grabbing = false;
    // A stop asked while grabbing, not yet carried out by the worker: a start that follows it at
    // once still makes a stop and a new start, as a real camera's grab does.
    bool stopPending = false;
    double gain = 0.0;
    double exposure = 0.0;
    double framePeriod = 1.0;
    CameraImageFormat window{1, 1, 0, 0};
    int mode = 0;
    FluoChannel channel = FluoChannel::INVALID;
    std::size_t framesInMode = 0;
    std::vector<PlaneData<unsigned char>> images;
    std::size_t cursor = 0;
    bool running = true;
    // Frames whose rendering began, counted under the mutex; a frame's number is the count it made.
    std::uint64_t produced = 0;

    std::shared_ptr<MockCameraController> controller;
    std::shared_ptr<IExposureTrigger> trigger;
    CameraDeviceEvents& events;
    std::unique_ptr<ICameraImageSource> source;
    // Shared with the decrements posted to the events object's thread, which may run after the
    // emulator is gone.
    std::shared_ptr<std::atomic<int>> undelivered = std::make_shared<std::atomic<int>>(0);
    // The number of the frame being emitted (or last emitted) on the events object's thread, set
    // just before newImage so that waitForImage can tell frames taken before its call.
    std::shared_ptr<std::atomic<std::uint64_t>> emitting = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::thread worker;
};

BaslerMockInterface::BaslerMockInterface(const std::shared_ptr<MockCameraController>& controller,
                                         CameraDeviceEvents& events, std::unique_ptr<ICameraImageSource> source)
    : d(std::make_unique<Private>(controller, events, std::move(source)))
{
    d->framePeriod = static_cast<double>(1000000 / controller->frameRate());
    d->worker = std::thread([this] { work(); });
}

BaslerMockInterface::~BaslerMockInterface()
{
    // A removal after the emulator is gone must not call into it.
    d->controller->clearRemovalCallback();
    {
        std::lock_guard lock(d->mutex);
        d->running = false;
    }
    d->wake.notify_all();
    d->worker.join();
}

void BaslerMockInterface::work()
{
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(d->framePeriod));
    std::unique_lock lock(d->mutex);
    while (d->running) {
        bool frameDue = false;
        bool started = false;
        bool stopped = false;
        if (!d->grabbing) {
            d->wake.wait(lock, [this] { return d->captureRequested || !d->running; });
            if (d->captureRequested && d->running) {
                if (d->controller->grabStartAllowed()) {
                    d->grabbing = true;
                    started = true;
                } else {
                    // Asks again one frame period (at least a millisecond) later.
                    d->wake.wait_for(lock, std::max<Clock::duration>(period, std::chrono::milliseconds(1)),
                                     [this] { return !d->captureRequested || !d->running; });
                }
            }
        } else {
            const auto deadline = Clock::now() + period;
            d->wake.wait_until(lock, deadline, [this] { return d->stopPending || !d->running; });
            if (!d->stopPending && d->running) {
                frameDue = true;
            } else {
                d->grabbing = false;
                d->stopPending = false;
                stopped = true;
            }
        }
        lock.unlock();
        // Each signal is emitted by a queued call on the events object's thread: the receivers
        // see them in the order the worker produced them, and the connection lists of the
        // events object are only ever read on its own thread.
        const QPointer<CameraDeviceEvents> events(&d->events);
        if (started)
            zv::postTo(events, [events] {
                if (events)
                    emit events->grabStarted();
            });
        if (stopped)
            zv::postTo(events, [events] {
                if (events)
                    emit events->grabStopped();
            });
        std::shared_ptr<IExposureTrigger> trigger;
        IExposureTrigger::Answer triggered;
        if (frameDue && !d->controller->skipFrame() && d->undelivered->load() < MAX_UNDELIVERED) {
            int mode = 0;
            {
                std::lock_guard settings(d->mutex);
                trigger = d->trigger;
                mode = d->mode;
            }
            // Outside the camera's lock: the trigger's own lock comes first.
            if (trigger)
                triggered = trigger->expose(mode);
            frameDue = !triggered.hold;
        } else {
            frameDue = false;
        }
        if (frameDue) {
            CameraFrameRequest request;
            std::uint64_t number = 0;
            {
                std::lock_guard settings(d->mutex);
                number = ++d->produced;
                request = {static_cast<CameraMode>(d->mode),
                           d->channel,
                           d->framesInMode++,
                           d->controller->hologramCount(),
                           d->gain,
                           d->exposure,
                           d->window,
                           std::nullopt};
                if (triggered.stamp)
                    request.turnPosition = triggered.stamp->position;
            }
            // A rendering source works outside the lock: the device thread keeps changing settings.
            PlaneData<unsigned char> frame = d->source->frame(request);
            if (frame.height() == 0) {
                std::lock_guard selection(d->mutex);
                frame = d->select(true);
            } else if (request.mode == CameraMode::WhiteLight || request.mode == CameraMode::Fluorescence) {
                // Rendered frames carry the settings they were taken with, as served ones do.
                stamp(frame, request.gain, request.exposureMicroseconds);
            }
            ++*d->undelivered;
            zv::postTo(events, [events, frame = std::move(frame), counter = d->undelivered, emitting = d->emitting,
                                number, trigger, turn = triggered.stamp] {
                emitting->store(number);
                // The unit's report of a turn leaves once its last frame is with the host: it
                // reaches the host's thread through the unit's link, after this frame.
                if (trigger && turn)
                    trigger->delivered(*turn);
                if (events)
                    emit events->newImage(frame);
                --*counter;
            });
        }
        lock.lock();
    }
}

void BaslerMockInterface::start()
{
    d->removed = false;
    if (d->controller->cameraPresent())
        emit connected();
    else
        emit connectionFailed();
}

void BaslerMockInterface::initialise()
{
    d->controller->setRemovalCallback([this] {
        d->removed = true;
        emit connectionLost();
    });
    emit initialised();
}

void BaslerMockInterface::checkConfiguration()
{
    if (d->configured)
        emit configurationFound();
}

void BaslerMockInterface::configure()
{
    emit configured();
}

void BaslerMockInterface::disconnectDevice()
{
    hardwareLogger()->debug("{}:{} Mock camera disconnected", ZV_HERE);
    d->controller->clearRemovalCallback();
    emit disconnected();
}

void BaslerMockInterface::stop() {}

void BaslerMockInterface::setReadyCheck(std::function<bool()> readyCheck)
{
    d->readyCheck = std::move(readyCheck);
}

bool BaslerMockInterface::isReady() const
{
    if (d->removed)
        return false;
    return d->readyCheck ? d->readyCheck() : false;
}

ReconstructionData::CameraPixelSize BaslerMockInterface::pixelSize() const
{
    return ReconstructionData::CameraPixelSize(Distance(PIXEL_SIZE), Distance(PIXEL_SIZE));
}

std::string BaslerMockInterface::modelName() const
{
    return "Mock";
}

bool BaslerMockInterface::isGrabbing() const
{
    std::lock_guard lock(d->mutex);
    return d->captureRequested;
}

void BaslerMockInterface::markConfigured()
{
    d->configured = true;
    emit configurationFound();
}

void BaslerMockInterface::setGain(double fraction)
{
    std::lock_guard lock(d->mutex);
    d->gain = fraction;
}

void BaslerMockInterface::setExposure(double microseconds)
{
    std::lock_guard lock(d->mutex);
    d->exposure = microseconds;
}

void BaslerMockInterface::setCapture(bool on)
{
    std::unique_lock lock(d->mutex);
    if (on == d->captureRequested) {
        lock.unlock();
        // The microscope's steps stop or start the capture they need without asking first: a
        // request for the state already held is routine.
        hardwareLogger()->debug("{}:{} setCapture called whilst already in requested state", ZV_HERE);
        return;
    }
    d->captureRequested = on;
    if (!on && d->grabbing)
        d->stopPending = true;
    const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(d->framePeriod / 1000));
    lock.unlock();
    // The wake comes a frame period later from a timer of this object's thread. A timer made on
    // another thread (a calibration that parks the camera from the machine's thread) would move
    // to this one with the re-registration Qt queues for it there, which is lost, with the list
    // it holds, when this thread ends or this object goes before taking it.
    if (QThread::currentThread() == thread()) {
        QTimer::singleShot(delay, this, [this] { d->wake.notify_all(); });
        return;
    }
    const QPointer<BaslerMockInterface> self(this);
    zv::postTo(this, [self, delay] {
        if (self)
            QTimer::singleShot(delay, self.data(), [camera = self.data()] { camera->d->wake.notify_all(); });
    });
}

PlaneData<unsigned char> BaslerMockInterface::latestImage()
{
    std::lock_guard lock(d->mutex);
    return d->select(false);
}

PlaneData<unsigned char> BaslerMockInterface::waitForImage(std::int64_t timeoutMs)
{
    // As a real camera: the next frame taken after this call. Frames rendered earlier may still
    // be queued to this thread (it did not run its loop meanwhile) and show what was before.
    std::uint64_t takenBefore = 0;
    {
        std::lock_guard lock(d->mutex);
        takenBefore = d->produced;
    }
    const QFuture<Frame> frame = frameAfter(&d->events, d->emitting, takenBefore,
                                            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
    if (!waitServingEvents(frame) || frame.resultCount() == 0)
        throw Disconnection(ModuleType::Camera, "no frame within " + std::to_string(timeoutMs) + " ms");
    return frame.result();
}

void BaslerMockInterface::applyModeSettings(const CameraSettings& settings, const CameraImageFormat& format)
{
    std::lock_guard lock(d->mutex);
    d->gain = settings.gain.value();
    d->exposure = settings.exposure.value().count() * 1000000.0;
    d->window = format;
}

CameraImageFormat BaslerMockInterface::sensorFormat() const
{
    return d->source->sensorFormat();
}

void BaslerMockInterface::setMode(int mode, const FluoChannel& channel)
{
    {
        std::lock_guard lock(d->mutex);
        if (mode >= static_cast<int>(CameraMode::WhiteLight) && mode <= static_cast<int>(CameraMode::HardwareAutofocus))
            d->images = d->source->images(static_cast<CameraMode>(mode), channel, d->controller->hologramCount());
        d->cursor = 0;
        d->mode = mode;
        d->channel = channel;
        d->framesInMode = 0;
    }
    d->wake.notify_all();
}

int BaslerMockInterface::mode() const
{
    std::lock_guard lock(d->mutex);
    return d->mode;
}

void BaslerMockInterface::setTrigger(std::shared_ptr<IExposureTrigger> trigger)
{
    std::lock_guard lock(d->mutex);
    d->trigger = std::move(trigger);
}

} // namespace zv::devices
