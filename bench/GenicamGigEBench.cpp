// Frames per second and per-frame latency of the GenICam back-end on Aravis's fake GigE Vision
// camera (a separate process on the loopback, free running at up to 1000 frames per second) at
// 1024 x 1024, against Aravis's own test client arv-camera-test-0.8 on the same camera in the same
// run. Latency is from the host's first packet of a frame to the image handler. The process
// runs in a network of its own that holds the loopback alone.

#include <hardware/camera/sdk/AravisCameraSdk.h>
#include <hardware/testing/GenicamFakes.h>

#include <testsupport/ChildProcess.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace zv::devices;

constexpr int SIDE = 1024;
constexpr auto DURATION = 3s;

double ownFps = 0;
double ownLatencyUs = 0;
double ownFailed = 0;
double peerFps = 0;

std::uint64_t realtimeNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

class Counter : public sdk::ImageEventHandler
{
public:
    void onImageGrabbed(const sdk::GrabResult* result) override
    {
        if (!result || !result->succeeded || !result->buffer || result->width != SIDE || result->height != SIDE) {
            ++failed;
            return;
        }
        const std::uint64_t now = realtimeNs();
        const std::lock_guard lock(mutex);
        ++frames;
        if (result->systemTimestampNs > 0 && now > result->systemTimestampNs)
            latenciesUs.push_back(static_cast<double>(now - result->systemTimestampNs) / 1000.0);
    }
    std::atomic<long> failed{0};
    std::mutex mutex;
    long frames = 0;
    std::vector<double> latenciesUs;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void BM_GenicamBackEnd(benchmark::State& state)
{
    sdk::AravisSdkOptions options;
    // The product's pool.
    options.bufferCount = static_cast<int>(state.range(0));
    auto sdk = std::make_shared<sdk::AravisCameraSdk>(options);
    sdk->initialize();
    for (auto _ : state) {
        auto camera = sdk->createFirstDevice();
        Counter counter;
        camera->registerImageEventHandler(&counter);
        camera->open();
        auto& nodes = camera->nodeMap();
        nodes.setInteger("Width", SIDE);
        nodes.setInteger("Height", SIDE);
        nodes.setFloat("AcquisitionFrameRate", 1000.0);
        camera->startGrabbing();
        // The first second is the start (the peer's first report is left out as well).
        std::this_thread::sleep_for(1s);
        long first = 0;
        std::size_t firstLatency = 0;
        {
            const std::lock_guard lock(counter.mutex);
            first = counter.frames;
            firstLatency = counter.latenciesUs.size();
        }
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(DURATION - 1s);
        long frames = 0;
        std::vector<double> latencies;
        {
            const std::lock_guard lock(counter.mutex);
            frames = counter.frames - first;
            latencies.assign(counter.latenciesUs.begin() + static_cast<long>(firstLatency), counter.latenciesUs.end());
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        camera->stopGrabbing();
        camera->close();
        ownFps = static_cast<double>(frames) / seconds;
        ownLatencyUs = median(latencies);
        ownFailed = static_cast<double>(counter.failed);
        state.SetIterationTime(seconds);
    }
    state.counters["fps"] = ownFps;
    state.counters["latency_us"] = ownLatencyUs;
    state.counters["failed"] = ownFailed;
    sdk->terminate();
}

void BM_ArvCameraTest(benchmark::State& state)
{
    for (auto _ : state) {
        const auto outcome = zv::test::runProgram({"arv-camera-test-0.8", "-n", "Aravis-Fake-BENCH", "-w",
                                                   std::to_string(SIDE), "-h", std::to_string(SIDE), "-f", "1000",
                                                   "--duration=" + std::to_string(DURATION.count())});
        // One line a second: "<n> frames/s - <rate> MiB/s"; the first second includes the start.
        const std::regex line(R"((\d+) frames/s)");
        std::vector<double> rates;
        for (auto it = std::sregex_iterator(outcome.output.begin(), outcome.output.end(), line);
             it != std::sregex_iterator(); ++it)
            rates.push_back(std::stod((*it)[1].str()));
        if (rates.size() > 1)
            rates.erase(rates.begin());
        peerFps = rates.empty() ? 0 : median(rates);
        state.SetIterationTime(static_cast<double>(DURATION.count()));
        if (rates.empty())
            state.SkipWithError(("arv-camera-test-0.8 gave no rate: " + outcome.output).c_str());
    }
    state.counters["fps"] = peerFps;
}

BENCHMARK(BM_GenicamBackEnd)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArvCameraTest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    zv::devices::testing::isolateNetworkToLoopback();
    testing::FakeGigECamera camera("BENCH");
    if (!camera.start()) {
        std::fprintf(stderr, "cannot start arv-fake-gv-camera-0.8\n");
        return 1;
    }
    sdk::AravisCameraSdk sdk;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (sdk.enumerateDevices() == 0 && std::chrono::steady_clock::now() < deadline) {
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ownFps > 0 && peerFps > 0)
        std::printf("GenICam back-end: %.1f frames/s, median latency %.0f us; arv-camera-test-0.8: %.1f frames/s; "
                    "ratio %.2f\n",
                    ownFps, ownLatencyUs, peerFps, ownFps / peerFps);
    return 0;
}
