// AlgoChainPy's phase unwrapping of a 512 x 512 map given as a float64 NumPy array, in its two
// parts. "Conversion": the array into a float plane and the float plane out as a new float32
// array, against memcpy of the same bytes (the floor; counter floor_over_measured, 1 when as fast
// as memcpy). "Unwrap": the unwrapper's apply (upload, unwrapping, download) against the
// library's ProcUnwrapMulti called directly on device buffers that already hold the map (the
// peer; counter peer_over_measured). The interpreter is embedded; the GPU is the layer's host
// device.

#include "PhaseUnwrap.h"

#include <algochain/proc/cuda/DeviceMem.h>
#include <algochain/proc/demodulation/ProcUnwrapMulti.h>
#include <algochain/proc/utils/ProcCopy.h>
#include <cuda/Cuda.h>

#include <pybind11/embed.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int N = 512;
constexpr std::size_t COUNT = std::size_t(N) * N;

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

/// A wrapped paraboloid, row by row.
std::vector<double> wrappedMap()
{
    std::vector<double> values(COUNT);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const double x = r - 0.47 * N;
            const double y = c - 0.55 * N;
            const double phase = 4e-4 * (x * x + 1.5 * y * y);
            values[std::size_t(r) * N + c] = std::remainder(phase, 2 * std::numbers::pi);
        }
    return values;
}

py::array_t<double> wrappedArray()
{
    const auto values = wrappedMap();
    py::array_t<double> array({N, N});
    std::memcpy(array.mutable_data(), values.data(), COUNT * sizeof(double));
    return array;
}

void BM_Conversion(benchmark::State& state)
{
    const py::array_t<double> array = wrappedArray();
    const zv::PlaneData<float> plane = zv::algochain::arrayToPlane(array);
    std::vector<double> inFloor(COUNT);
    std::vector<float> outFloor(COUNT);
    double measured = 0;
    double floor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::memcpy(inFloor.data(), array.data(), COUNT * sizeof(double));
        std::memcpy(outFloor.data(), plane.constData(), COUNT * sizeof(float));
        benchmark::ClobberMemory();
        floor += seconds(Clock::now() - start);
        start = Clock::now();
        const auto in = zv::algochain::arrayToPlane(array);
        const auto out = zv::algochain::planeToArray(in);
        benchmark::DoNotOptimize(out.data());
        const double once = seconds(Clock::now() - start);
        measured += once;
        state.SetIterationTime(once);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations())
                            * static_cast<std::int64_t>(COUNT * (sizeof(double) + sizeof(float))));
    state.counters["floor_over_measured"] = measured > 0 ? floor / measured : 0;
}

void BM_Unwrap(benchmark::State& state)
{
    const zv::PlaneData<float> plane = zv::algochain::arrayToPlane(wrappedArray());
    zv::algochain::PhaseUnwrap unwrapper(N, N);
    DeviceMem memory;
    float* wrapped = memory.managedDeviceArray<float>(COUNT);
    float* unwrapped = memory.managedDeviceArray<float>(COUNT);
    ProcCopy<float>().apply(wrapped, plane.constData(), COUNT, HostToDevice);
    const std::vector<float*> in{wrapped};
    std::vector<float*> out{unwrapped};
    double measured = 0;
    double peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        ProcUnwrapMulti(N, N).apply(&out, &in);
        benchmark::ClobberMemory();
        peer += seconds(Clock::now() - start);
        start = Clock::now();
        const auto result = unwrapper.apply(plane);
        benchmark::DoNotOptimize(result.constData());
        const double once = seconds(Clock::now() - start);
        measured += once;
        state.SetIterationTime(once);
    }
    state.counters["peer_over_measured"] = measured > 0 ? peer / measured : 0;
}

} // namespace

BENCHMARK(BM_Conversion)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unwrap)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    const py::scoped_interpreter interpreter;
    py::module_::import("numpy");
    if (zv::Cuda::init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
