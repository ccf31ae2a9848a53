// Frames per second through the camera SDK binding at 1024 x 1024: a trigger pulse on the
// simulated camera, the binding's copy of the SDK buffer, newImage, and its delivery to a
// receiver on a device thread. Reported against a floor of 200 frames per second; the binding's
// copy alone (one frame through the image handler, received directly) against memcpy.

#include <hardware/DeviceEvents.h>
#include <hardware/camera/GenicamInterface.h>
#include <hardware/camera/sdk/SimulatedCameraSdk.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int SIDE = 1024;
constexpr double FLOOR_FPS = 200.0;

// The reporter fills these from the finished runs. Zero means that the benchmark did not report,
// and Finalize then leaves out the line that needs it.
double bindingFps = 0;
double memcpyRate = 0;
double copyRate = 0;

// Lets the benchmark thread sleep until a given number of frames has arrived. The delivering
// thread calls add(), the benchmark thread waitFor(), and the mutex guards the count between them.
class Receiver
{
public:
    void add()
    {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        // Notifies after the lock is released, so the woken thread need not wait for the mutex.
        arrived.notify_all();
    }
    void waitFor(long target)
    {
        std::unique_lock lock(mutex);
        // The target is a running total, not a number of new frames, so a frame that arrives
        // before the wait begins is still counted. There is no time limit: every pulse must lead
        // to an add().
        arrived.wait(lock, [&] { return count >= target; });
    }

    std::mutex mutex;
    std::condition_variable arrived;
    long count = 0;
};

struct Camera
{
    // Brings the binding to the point where capture can be switched on. The ready check is
    // installed before start(), and the mode settings with the full 1024 x 1024 window come last.
    Camera() : sdk(std::make_shared<zv::devices::sdk::SimulatedCameraSdk>(options())), binding(events, sdk)
    {
        binding.setReadyCheck([] { return true; });
        binding.start();
        binding.initialise();
        binding.configure();
        zv::CameraSettings settings;
        binding.applyModeSettings(settings, {1, 1, SIDE, SIDE});
    }

    static zv::devices::sdk::SimulatedCameraOptions options()
    {
        zv::devices::sdk::SimulatedCameraOptions options;
        options.keepDeliveredFrames = false;
        return options;
    }

    // Declaration order matters: sdk and events are constructed before the binding that receives
    // them, and destroyed after it.
    std::shared_ptr<zv::devices::sdk::SimulatedCameraSdk> sdk;
    zv::devices::CameraDeviceEvents events;
    zv::devices::GenicamInterface binding;
};

void BM_BindingFramesToDeviceThread(benchmark::State& state)
{
    Camera camera;
    QThread deviceThread;
    QObject context;
    context.moveToThread(&deviceThread);
    deviceThread.start();
    Receiver receiver;
    // The context object lives in deviceThread, so a signal emitted on another thread is queued
    // and the lambda runs in that thread's event loop. The measured time therefore includes the
    // hand-over between threads.
    QObject::connect(&camera.events, &zv::devices::CameraDeviceEvents::newImage, &context,
                     [&](const zv::PlaneData<unsigned char>& image) {
                         benchmark::DoNotOptimize(image.constData()[0]);
                         receiver.add();
                     });
    camera.binding.setCapture(true);
    long sent = 0;
    for (auto _ : state) {
        camera.sdk->camera()->pulseTrigger();
        // Waits for each frame before the next pulse, so only one is under way at a time. The rate
        // is that of full round trips, not of overlapping frames.
        receiver.waitFor(++sent);
    }
    camera.binding.setCapture(false);
    // The thread has to end before its QThread goes out of scope, as Qt aborts when a running one
    // is destroyed. It also means that no lambda can still be using the receiver.
    deviceThread.quit();
    deviceThread.wait();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * SIDE * SIDE);
}

// The binding's copy and emit with a receiver on the grabbing thread itself.
void BM_BindingCopyDirect(benchmark::State& state)
{
    Camera camera;
    Receiver receiver;
    // A direct connection runs the lambda inside the emit, on the emitting thread, without an
    // event queue. The time still covers the trigger and the wake-up of the waiting benchmark
    // thread, not the copy alone.
    QObject::connect(
        &camera.events, &zv::devices::CameraDeviceEvents::newImage, &camera.events,
        [&](const zv::PlaneData<unsigned char>&) { receiver.add(); }, Qt::DirectConnection);
    camera.binding.setCapture(true);
    long sent = 0;
    for (auto _ : state) {
        camera.sdk->camera()->pulseTrigger();
        receiver.waitFor(++sent);
    }
    camera.binding.setCapture(false);
    state.SetBytesProcessed(state.iterations() * SIDE * SIDE);
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<unsigned char> from(std::size_t(SIDE) * SIDE, 3);
    std::vector<unsigned char> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        // Makes the compiler treat memory as read here, so that it keeps copies whose result is
        // not used.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * SIDE * SIDE);
}

BENCHMARK(BM_BindingFramesToDeviceThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BindingCopyDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const auto items = run.counters.find("items_per_second");
            const auto bytes = run.counters.find("bytes_per_second");
            const std::string name = run.benchmark_name();
            // Matches by prefix because the library appends suffixes such as "/real_time" to the
            // registered name.
            if (name.rfind("BM_BindingFramesToDeviceThread", 0) == 0 && items != run.counters.end())
                bindingFps = items->second.value;
            if (name.rfind("BM_BindingCopyDirect", 0) == 0 && bytes != run.counters.end())
                copyRate = bytes->second.value;
            if (name.rfind("BM_Memcpy", 0) == 0 && bytes != run.counters.end())
                memcpyRate = bytes->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Above 1 the binding beats the floor: 1000 frames per second would print 5.00.
        if (bindingFps > 0)
            std::printf("binding frames to device thread / floor: %.2f (%.0f vs %.0f fps)\n", bindingFps / FLOOR_FPS,
                        bindingFps, FLOOR_FPS);
        if (copyRate > 0 && memcpyRate > 0)
            std::printf("binding frame path (direct) / memcpy bandwidth: %.3f\n", copyRate / memcpyRate);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Qt expects the application object to exist before other QObjects. Its event loop is never
    // run here, as the queued frames are handled by the device thread's own loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
