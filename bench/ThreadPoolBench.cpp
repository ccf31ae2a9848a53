#include <parallel/ThreadPoolFutures.h>

#include <benchmark/benchmark.h>

#include <future>
#include <vector>

namespace {

// Submits 10^5 tiny tasks and waits for all of them: the cost of the pool itself.
void BM_ThreadPoolTinyTasks(benchmark::State& state)
{
    constexpr int tasks = 100000;
    zv::ThreadPoolFutures pool(static_cast<unsigned>(state.range(0)));
    std::vector<std::future<int>> futures;
    futures.reserve(tasks);
    for (auto _ : state) {
        futures.clear();
        for (int i = 0; i < tasks; ++i) {
            futures.push_back(pool.submit([i] { return i + 1; }));
        }
        long sum = 0;
        for (auto& f : futures) {
            sum += f.get();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * tasks);
}
BENCHMARK(BM_ThreadPoolTinyTasks)
    ->Arg(1)
    ->Arg(4)
    ->Arg(static_cast<int>(zv::ThreadPoolFutures::defaultThreadCount()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
