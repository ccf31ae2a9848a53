// Continuous holograms through the whole camera path of the emulated microscope: the optical bench
// renders every hologram of the emulated camera, the device thread routes it to the facade's
// newHologram, and every arm turn gives one fullHoloSet. One iteration is one arm turn (after a
// first turn that warms the bench's caches). Counters: holograms_per_second reaching the facade,
// and turn_ratio, that rate over the one the instrument needs (the camera's holograms per turn
// over one 2000 ms turn): 1 keeps up with the arm, below 1 falls behind. Run with
// OMP_WAIT_POLICY=passive on a shared machine.

#include <devices/testing/EmulatedMicroscopeFixture.h>

#include <devices/Morvane.h>
#include <devices/mock/MockConfigurationProvider.h>

#include <hardware/factory/MockCameraController.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double TURN_SECONDS = 2.0;

/// The emulated microscope of the devices tests, recording continuous holograms.
class ContinuousHolograms : public zv::devices::test::EmulatedMicroscopeTest
{
public:
    void TestBody() override {}

    bool start()
    {
        appConfig->acquisition.armTurnTimeMsec = static_cast<int>(TURN_SECONDS * 1000);
        build({}, std::make_unique<zv::MockConfigurationProvider>(zv::ZvModel::ZVK2, std::nullopt));
        if (!waitReady() || !recorder->waitCount("idleEntered", 1)) {
            return false;
        }
        creator.run([this] {
            auto* facade = microscope.get();
            QObject::connect(
                facade, &zv::devices::Morvane::newHologram, facade,
                [this] { m_holograms.fetch_add(1, std::memory_order_relaxed); }, Qt::DirectConnection);
            QObject::connect(
                facade, &zv::devices::Morvane::fullHoloSet, facade,
                [this] {
                    std::lock_guard lock(m_mutex);
                    ++m_turns;
                    m_turned.notify_all();
                },
                Qt::DirectConnection);
        });
        microscope->recordHologramsContinuous();
        return waitTurn();
    }

    void stop()
    {
        microscope->stopRecordHologramsContinuous();
        recorder->waitCount("hologramContinuousStopped", 1, 30s);
    }

    /// Waits for the next full set of holograms.
    bool waitTurn()
    {
        std::unique_lock lock(m_mutex);
        const int next = m_turns + 1;
        return m_turned.wait_for(lock, 60s, [&] { return m_turns >= next; });
    }

    long holograms() const { return m_holograms.load(std::memory_order_relaxed); }
    std::size_t perTurn() const { return cameraController->hologramCount(); }

private:
    std::atomic<long> m_holograms{0};
    std::mutex m_mutex;
    std::condition_variable m_turned;
    int m_turns = 0;
};

void BM_ContinuousHologramsThroughTheFacade(benchmark::State& state)
{
    ContinuousHolograms microscope;
    if (!microscope.start()) {
        state.SkipWithError("the emulated microscope did not record holograms");
        return;
    }
    double seconds = 0;
    long holograms = 0;
    for (auto _ : state) {
        const long before = microscope.holograms();
        const auto start = Clock::now();
        if (!microscope.waitTurn()) {
            state.SkipWithError("no full set of holograms within a minute");
            break;
        }
        const double turn = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(turn);
        seconds += turn;
        holograms += microscope.holograms() - before;
    }
    microscope.stop();
    if (seconds > 0) {
        const double rate = static_cast<double>(holograms) / seconds;
        const double needed = static_cast<double>(microscope.perTurn()) / TURN_SECONDS;
        state.counters["holograms_per_second"] = rate;
        state.counters["turn_ratio"] = rate / needed;
        std::printf("holograms per second through the facade: %.2f, over the %zu per %.0f ms turn: %.3f\n", rate,
                    microscope.perTurn(), TURN_SECONDS * 1000, rate / needed);
    }
}
BENCHMARK(BM_ContinuousHologramsThroughTheFacade)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
