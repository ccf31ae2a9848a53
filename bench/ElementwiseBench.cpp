// The element-wise kernel families of the algorithm library on a 96 x 512 x 512 volume in
// device memory (the host back-end runs them as Thrust's OpenMP transforms), each against the
// memory-bandwidth floor of BandwidthFloor.h, measured first in the same process. Run it on an
// otherwise idle machine: OpenMP passes suffer badly from oversubscribed cores.

#include <algochain/proc/cuda/ArrayAlgebra.h>
#include <algochain/proc/cuda/Convert.h>
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/cuda/Reductions.h>
#include <algochain/proc/math_basics/ProcComplexToPolarForm.h>
#include <algochain/proc/utils/FFTShift.h>
#include <algochain/proc/utils/Roll.h>

#include "BandwidthFloor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Each benchmark fills its buffers first, then times one kernel call per iteration over the same
// number of elements. Afterwards it reports the bytes that call has to read and write, which puts
// the kernels on one scale with the triad's bandwidth. Byte counts follow from the element types:
// 12 per element for a float product, 16 for a complex shift. The shift, roll and polar kernels
// see the volume as one plane of 49152 x 512. One extra benchmark runs the multiplication on host
// vectors.
constexpr std::size_t DEPTH = 96;
constexpr std::size_t ROWS = 512;
constexpr std::size_t COLUMNS = 512;
// 25,165,824 elements: 96 MiB as float, 192 MiB as float2.
constexpr std::size_t N = DEPTH * ROWS * COLUMNS;

/// Bytes moved and items per iteration.
void setCounters(benchmark::State& state, double bytesPerIteration)
{
    // Call this after the timed loop, when state.iterations() is the final count; the byte
    // argument is for a single iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytesPerIteration * state.iterations()));
    state.SetItemsProcessed(static_cast<std::int64_t>(N * state.iterations()));
}

// Values run from 0 to 253 in steps of 0.25, which keeps them inside the range of unsigned char
// for the float to byte conversion.
std::vector<float> ramp()
{
    std::vector<float> v(N);
    for (std::size_t i = 0; i < N; ++i)
        v[i] = static_cast<float>(i % 1013) * 0.25f;
    return v;
}

// Real parts span -500 to 512 and imaginary parts -30 to 46. The periods 1013 and 77 share no
// factor, so all pairings occur, in all four quadrants.
std::vector<float2> complexRamp()
{
    std::vector<float2> v(N);
    for (std::size_t i = 0; i < N; ++i)
        v[i] = float2{static_cast<float>(i % 1013) - 500.0f, static_cast<float>(i % 77) - 30.0f};
    return v;
}

void BM_Triad(benchmark::State& state)
{
    zv::bench::triad(state, N);
}

void BM_AlgebraMultiplyFloat(benchmark::State& state)
{
    DeviceVectorWrapper<float> a(ramp());
    DeviceVectorWrapper<float> b(N, 1.5f);
    DeviceVectorWrapper<float> out(N);
    for (auto _ : state)
        zv::proc::cuda::Multiply<float>(out.data(), a.data(), b.data(), N, zv::memory::device);
    // Two floats read and one written per element.
    setCounters(state, 3.0 * sizeof(float) * N);
}

void BM_AlgebraDivideComplex(benchmark::State& state)
{
    DeviceVectorWrapper<float2> a(complexRamp());
    DeviceVectorWrapper<float2> b(N, float2{3, 4});
    // The quotient overwrites the dividend, so each iteration divides the previous result. The
    // divisor 3 + 4i has modulus 5: an element of modulus 500 is at 100 after one pass and at 20
    // after two.
    for (auto _ : state)
        zv::proc::cuda::Divide<float2>(a.data(), a.data(), b.data(), N, zv::memory::device);
    // Still three transfers per element although there are only two buffers: a is both read and
    // written.
    setCounters(state, 3.0 * sizeof(float2) * N);
}

void BM_ConvertByteToComplex(benchmark::State& state)
{
    DeviceVectorWrapper<unsigned char> in(N, static_cast<unsigned char>(77));
    DeviceVectorWrapper<float2> out(N);
    for (auto _ : state)
        zv::proc::cuda::Convert<float2, unsigned char>(out.data(), in.data(), N, true);
    // 1 byte in and 8 out, 9 per element.
    setCounters(state, double(sizeof(unsigned char) + sizeof(float2)) * N);
}

void BM_ConvertFloatToByte(benchmark::State& state)
{
    DeviceVectorWrapper<float> in(ramp());
    DeviceVectorWrapper<unsigned char> out(N);
    for (auto _ : state)
        zv::proc::cuda::Convert<unsigned char, float>(out.data(), in.data(), N, true);
    setCounters(state, double(sizeof(float) + sizeof(unsigned char)) * N);
}

void BM_Modulus(benchmark::State& state)
{
    DeviceVectorWrapper<float2> in(complexRamp());
    DeviceVectorWrapper<float> out(N);
    for (auto _ : state)
        zv::proc::cuda::Absolute<float, float2>(out.data(), in.data(), N, true);
    setCounters(state, double(sizeof(float2) + sizeof(float)) * N);
}

void BM_PolarForm(benchmark::State& state)
{
    DeviceVectorWrapper<float2> in(complexRamp());
    // Polar form needs two floats for each complex input, hence twice the length.
    DeviceVectorWrapper<float> out(2 * N);
    const ProcComplexToPolarForm polar(static_cast<int>(DEPTH * ROWS), static_cast<int>(COLUMNS), false);
    for (auto _ : state)
        polar.apply(out.data(), in.data());
    setCounters(state, double(sizeof(float2) + 2 * sizeof(float)) * N);
}

/// The volume as one (depth x rows) x columns plane, in place and out of place.
void BM_FFTShiftInPlace(benchmark::State& state)
{
    DeviceVectorWrapper<float2> data(complexRamp());
    const zv::proc::FFTShift<float2> shift;
    // Source and destination are the same buffer, so each pass shifts the last one's output. Both
    // extents are even, so a half-length shift applied twice gives back the starting order.
    for (auto _ : state)
        shift.apply(data.data(), data.data(), {DEPTH * ROWS, COLUMNS}, zv::proc::Forward, zv::memory_tag::device);
    setCounters(state, 2.0 * sizeof(float2) * N);
}

void BM_FFTShiftOutOfPlace(benchmark::State& state)
{
    DeviceVectorWrapper<float2> in(complexRamp());
    DeviceVectorWrapper<float2> out(N);
    const zv::proc::FFTShift<float2> shift;
    for (auto _ : state)
        shift.apply(out.data(), in.data(), {DEPTH * ROWS, COLUMNS}, zv::proc::Forward, zv::memory_tag::device);
    setCounters(state, 2.0 * sizeof(float2) * N);
}

void BM_Roll(benchmark::State& state)
{
    DeviceVectorWrapper<float2> in(complexRamp());
    DeviceVectorWrapper<float2> out(N);
    const zv::proc::Roll<float2, 2> roll;
    // One negative and one positive shift, neither a multiple of its extent (49152 and 512), so
    // data moves along both axes.
    for (auto _ : state)
        roll.apply(out.data(), in.data(), {DEPTH * ROWS, COLUMNS}, {-1000, 37}, zv::memory_tag::device);
    setCounters(state, 2.0 * sizeof(float2) * N);
}

void BM_Sum(benchmark::State& state)
{
    DeviceVectorWrapper<float> in(ramp());
    float sum = 0;
    for (auto _ : state) {
        zv::proc::cuda::Sum<float>(sum, in.data(), N, zv::memory::device);
        // Keeps the scalar result in use, so the compiler cannot discard the reduction.
        benchmark::DoNotOptimize(sum);
    }
    // A reduction only reads the volume, so 4 bytes per element are counted and nothing for the
    // single result.
    setCounters(state, double(sizeof(float)) * N);
}

void BM_IndexOfMax(benchmark::State& state)
{
    DeviceVectorWrapper<float> in(ramp());
    std::size_t index = 0;
    for (auto _ : state) {
        // The maximum of 253 is not unique in the ramp: it first appears at index 1012 and then
        // every 1013 elements.
        zv::proc::cuda::Max<float>(index, in.data(), N, zv::memory::device);
        benchmark::DoNotOptimize(index);
    }
    setCounters(state, double(sizeof(float)) * N);
}

/// The host tag's plain loop on the calling thread, for comparison with the device road.
void BM_HostAlgebraMultiplyFloat(benchmark::State& state)
{
    const std::vector<float> a = ramp();
    const std::vector<float> b(N, 1.5f);
    std::vector<float> out(N);
    for (auto _ : state) {
        zv::proc::cuda::Multiply<float>(out.data(), a.data(), b.data(), N, zv::memory::host);
        // Makes the output pointer visible to the optimizer, which might otherwise drop a host
        // loop whose result nobody reads.
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, 3.0 * sizeof(float) * N);
}

} // namespace

// Benchmarks run in the order of registration, so the triad has to stay first for the floor to be
// measured before the kernels. Real time is needed because the default CPU time covers only the
// calling thread, not the OpenMP workers.
BENCHMARK(BM_Triad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlgebraMultiplyFloat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlgebraDivideComplex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertByteToComplex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertFloatToByte)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Modulus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PolarForm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFTShiftInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFTShiftOutOfPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Roll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexOfMax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostAlgebraMultiplyFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return zv::bench::runWithFloorReport(argc, argv);
}
