#include <zvmath/MaxProj.h>

#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr std::size_t D = 96, R = 1024, C = 1024, N = R * C;

const std::vector<float>& volume()
{
    static const std::vector<float> data = [] {
        std::vector<float> v(D * N);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> dist(1.33f, 1.40f);
        for (float& x : v) {
            x = dist(rng);
        }
        return v;
    }();
    return data;
}

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(D * N * sizeof(float)));
}

// The projection as one would write it without thought for speed: one thread, pixel by
// pixel through all planes.
void BM_MaxProjPlainLoop(benchmark::State& state)
{
    const std::vector<float>& in = volume();
    std::vector<float> out(N);
    for (auto _ : state) {
        for (std::size_t i = 0; i < N; ++i) {
            float m = in[i];
            for (std::size_t k = 1; k < D; ++k) {
                const float v = in[k * N + i];
                if (v > m) {
                    m = v;
                }
            }
            out[i] = m;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_MaxProjPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MaxProjHost(benchmark::State& state)
{
    const std::vector<float>& data = volume();
    std::vector<float> result(N);
    zv::memory::UnmanagedConstArray<float, 3> in({D, R, C}, data.data());
    zv::memory::UnmanagedArray<float, 2> out({R, C}, result.data());
    for (auto _ : state) {
        zv::math::computeMaxProj<0>(in, out);
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_MaxProjHost)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
