// Five cheap steps in a row (the RI normalisation chain, here mapping [1.33, 1.40] onto itself) on
// a 512 x 512 x 48 refractive-index volume: through steps under the thread-pool scheduler, against
// calling the same chains directly one after the other. The scheduled run reports the latency
// from setData to the last listener as the iteration time.

#include <processing/backend/DataListener.h>
#include <processing/backend/DataProvider.h>
#include <processing/backend/Step.h>
#include <processing/backend/ThreadPoolScheduler.h>

#include <algochain/procchain/ProcChainNormalize.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIVol.h>
#include <properties/Quantity.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>

namespace {

using zv::framedata::RIVol;
using Chain = zv::algochain::ProcChainNormalize<RIVol, float>;
using Range = std::array<float, 4>;

constexpr int SLICES = 48;
constexpr int SIDE = 512;
constexpr int STEPS = 5;
constexpr Range IDENTITY{1.33f, 1.40f, 1.33f, 1.40f};

RIVol volume()
{
    auto voxels = std::make_unique<float[]>(SLICES * SIDE * SIDE);
    for (int i = 0; i < SLICES * SIDE * SIDE; ++i) {
        voxels[i] = 1.33f + 0.0001f * static_cast<float>(i % 101);
    }
    zv::annotations::RIVol record(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), SLICES, "water",
        zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.35), false, false, 0, 0.0, zv::annotations::Annotations());
    return RIVol({SLICES, SIDE, SIDE}, std::move(voxels), record);
}

void directChains(benchmark::State& state)
{
    const RIVol input = volume();
    std::vector<std::unique_ptr<Chain>> chains;
    for (int i = 0; i < STEPS; ++i) {
        chains.push_back(std::make_unique<Chain>());
    }
    for (auto _ : state) {
        RIVol value = input;
        for (const auto& chain : chains) {
            value = (*chain)(IDENTITY, value);
        }
        benchmark::DoNotOptimize(value.data());
    }
    state.SetItemsProcessed(state.iterations());
}

class LastListener : public zv::processing::DataListener
{
public:
    ~LastListener() override { detach(); }
    void onNewData(const boost::any& data) override
    {
        if (!data.empty()) {
            std::lock_guard lock(m_mutex);
            ++m_results;
            m_arrived.notify_all();
        }
    }
    void waitFor(int count)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait(lock, [&] { return m_results >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    int m_results = 0;
};

void scheduledSteps(benchmark::State& state)
{
    using namespace zv::processing;
    Scheduler::configure_scheduler<ThreadPoolScheduler>();
    const RIVol input = volume();
    auto source = std::make_shared<DataProvider>();
    std::vector<std::unique_ptr<Step>> steps;
    std::shared_ptr<DataProvider> previous = source;
    for (int i = 0; i < STEPS; ++i) {
        steps.push_back(
            Step::makeStep<RIVol, Range, RIVol>(std::make_shared<Chain>(), previous, "normalize " + std::to_string(i)));
        steps.back()->setParameters(IDENTITY);
        previous = steps.back()->dataProvider();
    }
    LastListener last;
    previous->registerListener(&last);
    int published = 0;
    for (auto _ : state) {
        source->setData(input);
        last.waitFor(++published);
    }
    previous->unregisterListener(&last);
    steps.clear();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(directChains)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scheduledSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
