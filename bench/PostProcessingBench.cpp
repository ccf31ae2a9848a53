// The display and post-processing steps against their floors, measured in one run:
// - one Perona-Malik step of a 96 x 512 x 512 volume (device and host paths) and the histogram
//   plus normalisation of that volume, against the triad bandwidth: the bytes counted are those
//   the work cannot avoid (the filter reads image and guide and writes the result once; the
//   histogram reads the volume once, the normalisation reads and writes it once);
// - the hologram spectrum chain on a 1024 x 1024 hologram against FFTW's forward 1024 x 1024
//   transform alone.
// The console ends with each bandwidth as a fraction of the triad's; divide the spectrum chain's
// time by the FFTW floor's for its ratio. FFTW plans with ZV_FFTW_PLANNER (measure by default)
// and one thread per hardware thread, as the GPU layer's host back-end does.

#include "BandwidthFloor.h"
#include "FftwPlannerFlags.h"

#include <algochain/parameters/Histogram.h>
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/numeric/ProcHistogram.h>
#include <algochain/proc/numeric/ProcNormalize.h>
#include <algochain/proc/post_processing/ProcPeronaMalikFilter.h>
#include <algochain/procchain/ProcChainHologramFourierImage.h>

#include <definitions/BandPass1024.h>
#include <framestore/FrameKinds.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::array<int, 3> VOLUME{96, 512, 512};
constexpr std::size_t VOXELS = 96ul * 512 * 512;

std::vector<float> volume()
{
    std::vector<float> values(VOXELS);
    std::mt19937 gen(1);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    for (std::size_t i = 0; i < VOXELS; ++i)
        values[i] = ((i / 512) % 512 < 256 ? 1.337f : 1.38f) + noise(gen);
    return values;
}

void setFloorBytes(benchmark::State& state, double arraysMoved)
{
    state.SetBytesProcessed(static_cast<long long>(arraysMoved * sizeof(float) * VOXELS * state.iterations()));
}

template <int D>
void peronaMalikStep(benchmark::State& state)
{
    const auto values = volume();
    std::unique_ptr<DeviceVectorWrapper<float>> in;
    std::unique_ptr<DeviceVectorWrapper<float>> out;
    std::vector<float> hostOut(VOXELS);
    if constexpr (D == 1) {
        in = std::make_unique<DeviceVectorWrapper<float>>(values);
        out = std::make_unique<DeviceVectorWrapper<float>>(VOXELS);
    }
    const float* source = D == 1 ? in->data() : values.data();
    float* target = D == 1 ? out->data() : hostOut.data();
    const ProcPeronaMalikFilter<3, D> step;
    for (auto _ : state) {
        step.apply(target, source, source, VOLUME, {1.0f, 1.0f, 1.0f}, 1, 0.15f, 0.0001f);
        benchmark::DoNotOptimize(target);
    }
    setFloorBytes(state, 3.0);
}

void BM_PeronaMalik_Device_96x512x512(benchmark::State& state)
{
    peronaMalikStep<1>(state);
}

void BM_PeronaMalik_Host_96x512x512(benchmark::State& state)
{
    peronaMalikStep<0>(state);
}

void BM_HistogramNormalize_96x512x512(benchmark::State& state)
{
    const auto values = volume();
    std::vector<float> out(VOXELS);
    const zv::algochain::ProcHistogram<float> histogram;
    const ProcNormalize<float> normalize;
    zv::algochain::parameters::Histogram h;
    for (auto _ : state) {
        histogram.apply(&h, values.data(), VOXELS, 256, 0.0f, 0.0f);
        normalize.apply(out.data(), values.data(), VOXELS, 0.0f, 1.0f, 0.0f, 0.0f, false);
        benchmark::DoNotOptimize(out.data());
    }
    setFloorBytes(state, 3.0);
}

zv::framedata::Hologram hologram1024()
{
    const int n = 1024;
    auto data = std::make_unique<unsigned char[]>(static_cast<std::size_t>(n) * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            data[static_cast<std::size_t>(r) * n + c] =
                static_cast<unsigned char>(128 + 100 * std::cos(2 * M_PI * (-120.0 * r + 200.0 * c) / n));
    return zv::framedata::Hologram({n, n}, std::move(data),
                                   zv::annotations::Hologram(zv::BandPass1024(1, 2, 3, "BandPass"), 0));
}

void BM_SpectrumChain_1024(benchmark::State& state)
{
    const auto input = hologram1024();
    const zv::algochain::ProcChainSpectrum chain(1024, 1024, 0.1, 1.0f, 1e6f);
    benchmark::DoNotOptimize(chain(input).data());
    for (auto _ : state)
        benchmark::DoNotOptimize(chain(input).data());
}

void BM_SpectrumFftwFloor_1024(benchmark::State& state)
{
    const int n = 1024;
    fftwf_complex* data = fftwf_alloc_complex(static_cast<std::size_t>(n) * n);
    const fftwf_plan plan = zv::bench::planDirectly(
        [&] { return fftwf_plan_dft_2d(n, n, data, data, FFTW_FORWARD, zv::bench::plannerFlags()); });
    std::fill_n(reinterpret_cast<float*>(data), 2ul * n * n, 0.25f);
    fftwf_execute(plan);
    for (auto _ : state)
        fftwf_execute(plan);
    zv::bench::destroyDirectly(plan);
    fftwf_free(data);
}

} // namespace

using zv::bench::triad;
BENCHMARK_CAPTURE(triad, 96x512x512, VOXELS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeronaMalik_Device_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeronaMalik_Host_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistogramNormalize_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpectrumChain_1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpectrumFftwFloor_1024)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return zv::bench::runWithFloorReport(argc, argv);
}
