// The display chains against their floors, measured in one run on a 96 x 512 x 512 RI volume:
// - the background subtraction (radius 3, cubic voxels: a 7 x 7 x 7 box) against its Fourier
//   convolution done by FFTW directly: forward transforms of image and kernel and one inverse,
//   complex, of the volume's size, planned with ZV_FFTW_PLANNER on every hardware thread;
// - the gradient-norm chain whole, and its percentile search two ways on the same norms: the
//   full sort it uses against two std::nth_element calls;
// - the histogram, normalisation and RI colouring chains against the triad bandwidth; the bytes
//   counted are those the work cannot avoid (histogram: one read; normalisation and colouring:
//   one read and one write).
// The console ends with each bandwidth as a fraction of the triad's; divide the background
// chain's time by the FFTW floor's for its ratio, and the sort's by nth_element's. The GPU
// layer is initialised as the applications do; the label says which place the chains took.

#include "BandwidthFloor.h"
#include "FftwPlannerFlags.h"

#include <algochain/parameters/RiToRgba.h>
#include <algochain/procchain/DevicePlace.h>
#include <algochain/procchain/ProcChainBackgroundSubtraction.h>
#include <algochain/procchain/ProcChainGradientNorm3D.h>
#include <algochain/procchain/ProcChainHistogram.h>
#include <algochain/procchain/ProcChainNormalize.h>
#include <algochain/procchain/ProcChainRIToRGBA.h>

#include <cuda/Cuda.h>
#include <framestore/FrameKinds.h>
#include <properties/Quantity.h>
#include <zvtools/ColorMap.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace zv::framedata;

constexpr std::array<int, 3> VOLUME{96, 512, 512};
constexpr std::size_t VOXELS = 96ul * 512 * 512;

zv::annotations::RIVol record()
{
    return zv::annotations::RIVol(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(1e-7)), 96, "water",
        zv::RIType(1.333), zv::RIType(1.33), zv::RIType(1.40), false, false, 10, 50.0, zv::annotations::Annotations());
}

/// Two media with noise, as a reconstructed cell volume looks to the display chains.
RIVol riVolume()
{
    auto values = std::make_unique<float[]>(VOXELS);
    std::mt19937 gen(1);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    for (std::size_t i = 0; i < VOXELS; ++i)
        values[i] = ((i / 512) % 512 < 256 ? 1.337f : 1.38f) + noise(gen);
    return RIVol(VOLUME, std::move(values), record());
}

const char* place()
{
    return zv::algochain::useDevicePlace() ? "device place" : "host place";
}

void setFloorBytes(benchmark::State& state, double arraysMoved)
{
    state.SetBytesProcessed(static_cast<long long>(arraysMoved * sizeof(float) * VOXELS * state.iterations()));
}

void BM_BackgroundSubtraction_96x512x512(benchmark::State& state)
{
    const RIGradVol gradient = zv::algochain::ProcChainGradientNorm3D()(riVolume());
    const zv::algochain::ProcChainBackgroundSubtraction<RIGradVol> chain;
    zv::algochain::parameters::ValRange<float2> range;
    range.first = {1.33f, 1.345f};
    range.second = {0.0f, 0.05f};
    range.filterSize = 3;
    for (auto _ : state)
        benchmark::DoNotOptimize(chain(range, gradient).data());
    state.SetLabel(place());
}

void BM_BackgroundFftwFloor_96x512x512(benchmark::State& state)
{
    fftwf_complex* image = fftwf_alloc_complex(VOXELS);
    fftwf_complex* kernel = fftwf_alloc_complex(VOXELS);
    const unsigned flags = zv::bench::plannerFlags();
    const auto plan3d = [&](fftwf_complex* data, int sign) {
        return zv::bench::planDirectly(
            [&] { return fftwf_plan_dft_3d(VOLUME[0], VOLUME[1], VOLUME[2], data, data, sign, flags); });
    };
    const fftwf_plan forwardImage = plan3d(image, FFTW_FORWARD);
    const fftwf_plan forwardKernel = plan3d(kernel, FFTW_FORWARD);
    const fftwf_plan inverse = plan3d(image, FFTW_BACKWARD);
    std::fill_n(reinterpret_cast<float*>(image), 2 * VOXELS, 0.25f);
    std::fill_n(reinterpret_cast<float*>(kernel), 2 * VOXELS, 0.0f);
    for (auto _ : state) {
        fftwf_execute(forwardImage);
        fftwf_execute(forwardKernel);
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(image);
    }
    zv::bench::destroyDirectly(forwardImage, forwardKernel, inverse);
    fftwf_free(image);
    fftwf_free(kernel);
}

void BM_GradientNormChain_96x512x512(benchmark::State& state)
{
    const RIVol volume = riVolume();
    const zv::algochain::ProcChainGradientNorm3D chain;
    for (auto _ : state)
        benchmark::DoNotOptimize(chain(volume).data());
}

std::vector<float> norms()
{
    const RIGradVol gradient = zv::algochain::ProcChainGradientNorm3D()(riVolume());
    std::vector<float> values(VOXELS);
    for (std::size_t i = 0; i < VOXELS; ++i)
        values[i] = gradient.data()[i].y;
    return values;
}

void BM_PercentilesFullSort_96x512x512(benchmark::State& state)
{
    const auto values = norms();
    std::vector<float> work(VOXELS);
    for (auto _ : state) {
        std::copy(values.begin(), values.end(), work.begin());
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work[zv::algochain::ProcChainGradientNorm3D::lowRankIndex(VOXELS)]);
        benchmark::DoNotOptimize(work[zv::algochain::ProcChainGradientNorm3D::highRankIndex(VOXELS)]);
    }
}

void BM_PercentilesNthElement_96x512x512(benchmark::State& state)
{
    const auto values = norms();
    std::vector<float> work(VOXELS);
    for (auto _ : state) {
        std::copy(values.begin(), values.end(), work.begin());
        const auto low =
            work.begin() + static_cast<std::ptrdiff_t>(zv::algochain::ProcChainGradientNorm3D::lowRankIndex(VOXELS));
        const auto high =
            work.begin() + static_cast<std::ptrdiff_t>(zv::algochain::ProcChainGradientNorm3D::highRankIndex(VOXELS));
        std::nth_element(work.begin(), high, work.end());
        std::nth_element(work.begin(), low, high);
        benchmark::DoNotOptimize(*low);
        benchmark::DoNotOptimize(*high);
    }
}

void BM_HistogramChain_96x512x512(benchmark::State& state)
{
    const RIVol volume = riVolume();
    const zv::algochain::ProcChainHistogram<RIVol, float> chain;
    for (auto _ : state)
        benchmark::DoNotOptimize(chain({0.0f, 0.0f, 0.0f}, volume).counts.data());
    setFloorBytes(state, 1.0);
}

void BM_NormalizeChain_96x512x512(benchmark::State& state)
{
    const RIVol volume = riVolume();
    const zv::algochain::ProcChainNormalize<RIVol, float> chain;
    for (auto _ : state)
        benchmark::DoNotOptimize(chain({1.33f, 1.40f, 0.0f, 1.0f}, volume).data());
    setFloorBytes(state, 2.0);
}

void BM_RIToRGBAChain_96x512x512(benchmark::State& state)
{
    const RIVol volume = riVolume();
    const zv::algochain::ProcChainRIToRGBA chain;
    const zv::algochain::parameters::RiToRgba param{&zv::ColorMap::MAGMA, std::nullopt};
    for (auto _ : state)
        benchmark::DoNotOptimize(chain(param, volume).data());
    setFloorBytes(state, 2.0);
}

} // namespace

using zv::bench::triad;
BENCHMARK_CAPTURE(triad, 96x512x512, VOXELS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackgroundSubtraction_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackgroundFftwFloor_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GradientNormChain_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PercentilesFullSort_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PercentilesNthElement_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistogramChain_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormalizeChain_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RIToRGBAChain_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    zv::Cuda::init();
    return zv::bench::runWithFloorReport(argc, argv);
}
