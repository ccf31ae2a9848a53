#pragma once

// The floors of the volume generator and of its regularisation, for the benchmarks that measure
// the main road against them (the generator alone, the whole acquisition at the product's sizes):
// - FFTW's transforms of the road: per hologram the forward and inverse 1024 x 1024 transforms of
//   the carrier and fringe-quality steps and the inverse 512 x 512 of the demodulation, per field
//   its forward 512 x 512 transform in the back-propagation, and the one 512 x 512 x 96 inverse;
// - the bytes the road must move, to be taken at the triad's bandwidth (BandwidthFloor.h);
// - one 512 x 512 map's phase unwrapping on one thread, which the road runs for every hologram
//   spread over every core;
// - a regularisation iteration's two 512 x 512 x 96 transforms and its element-wise bytes.
// FFTW plans with ZV_FFTW_PLANNER (measure by default), as the GPU layer's host back-end runs them
// (the per-hologram transforms on one thread each, one per hardware thread; the volume's on every
// thread), and only through the layer's planner lock.

#include "FftwPlannerFlags.h"
#include "WrappedMaps.h"

#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/demodulation/ProcUnwrapMulti.h>
#include <cuda/ScopedSerialExecution.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace zv::bench::floors {

inline constexpr int HOLO = 1024;
inline constexpr int FIELD = 512;
inline constexpr int DEPTH = 96;
inline constexpr std::size_t HOLO_PIXELS = std::size_t(HOLO) * HOLO;
inline constexpr std::size_t FIELD_PIXELS = std::size_t(FIELD) * FIELD;
inline constexpr std::size_t VOXELS = std::size_t(DEPTH) * FIELD * FIELD;
/// Rytov chain per hologram: upload, complex samples, three float planes written and read, the
/// complex field written and copied back.
inline constexpr double RYTOV_BYTES = HOLO_PIXELS * (1.0 + 8.0) + FIELD_PIXELS * (3 * 2 * 4.0 + 2 * 8.0);
/// Back-propagation per field: upload, filter read and write, two volume samples read and written
/// per field sample.
inline constexpr double FIELD_BYTES = FIELD_PIXELS * (8.0 + 2 * 8.0 + 4 * 8.0);
/// Per volume: clear spectrum and real index, two index conversions (read 8, write 4), two half
/// swaps (read and write 4 each), two downloads.
inline constexpr double VOLUME_BYTES = VOXELS * ((8.0 + 4.0) + 2 * (8.0 + 4.0) + 2 * (2 * 4.0 + 2 * 4.0) + 2 * 4.0);
/// Regularisation iteration, its element-wise passes: the band-pass with the window over the
/// spectrum (read and write 8; the measured samples it puts back are the support's only, left out
/// here), then the move measured and the next step made in one pass (read the iterate and the
/// constrained iterate, write the constrained iterate and the step: 8 each).
inline constexpr double ITERATION_BYTES_PER_VOXEL = 16.0 + 32.0;

/// The bytes the generator moves for a volume of holograms holograms.
constexpr double roadBytes(int holograms)
{
    return holograms * (RYTOV_BYTES + FIELD_BYTES) + VOLUME_BYTES;
}

inline double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// FFTW's part of the generator's road for holograms holograms, one volume per iteration of state.
inline void generatorFftw(benchmark::State& state, int holograms)
{
    // The road runs its per-hologram transforms one per hardware thread, each on one thread (the
    // Rytov chain's workers), which uses the cores better than each transform spread over all of
    // them in turn: the floor does the same, every thread with its own buffers under the same plans.
    const int threads = hardwareThreads();
    std::vector<fftwf_complex*> bigs(threads);
    std::vector<fftwf_complex*> smalls(threads);
    for (int t = 0; t < threads; ++t) {
        bigs[t] = fftwf_alloc_complex(HOLO_PIXELS);
        smalls[t] = fftwf_alloc_complex(FIELD_PIXELS);
        std::fill_n(reinterpret_cast<float*>(bigs[t]), 2 * HOLO_PIXELS, 0.25f);
        std::fill_n(reinterpret_cast<float*>(smalls[t]), 2 * FIELD_PIXELS, 0.25f);
    }
    fftwf_complex* volume = fftwf_alloc_complex(VOXELS);
    fftwf_complex* const big = bigs[0];
    fftwf_complex* const small = smalls[0];
    const fftwf_plan forward =
        planDirectly([&] { return fftwf_plan_dft_2d(HOLO, HOLO, big, big, FFTW_FORWARD, plannerFlags()); }, 1);
    const fftwf_plan backward =
        planDirectly([&] { return fftwf_plan_dft_2d(HOLO, HOLO, big, big, FFTW_BACKWARD, plannerFlags()); }, 1);
    const fftwf_plan fieldInverse =
        planDirectly([&] { return fftwf_plan_dft_2d(FIELD, FIELD, small, small, FFTW_BACKWARD, plannerFlags()); }, 1);
    const fftwf_plan fieldForward =
        planDirectly([&] { return fftwf_plan_dft_2d(FIELD, FIELD, small, small, FFTW_FORWARD, plannerFlags()); }, 1);
    const fftwf_plan inverse3d = planDirectly(
        [&] { return fftwf_plan_dft_3d(DEPTH, FIELD, FIELD, volume, volume, FFTW_BACKWARD, plannerFlags()); });
    std::fill_n(reinterpret_cast<float*>(volume), 2 * VOXELS, 0.25f);
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int h = next++; h < holograms; h = next++) {
                    fftwf_execute_dft(forward, bigs[t], bigs[t]);
                    fftwf_execute_dft(backward, bigs[t], bigs[t]);
                    fftwf_execute_dft(fieldInverse, smalls[t], smalls[t]);
                    fftwf_execute_dft(fieldForward, smalls[t], smalls[t]);
                }
            });
        for (std::thread& worker : workers)
            worker.join();
        fftwf_execute(inverse3d);
    }
    destroyDirectly(forward, backward, fieldInverse, fieldForward, inverse3d);
    for (int t = 0; t < threads; ++t) {
        fftwf_free(bigs[t]);
        fftwf_free(smalls[t]);
    }
    fftwf_free(volume);
}

/// FFTW's part of a regularisation iteration: the forward and inverse 512 x 512 x planes
/// transforms (the grid the regularisation runs on, the volume's 96 planes unless it is deeper) at
/// FFTW's plan, rounds pairs per iteration of state; their median, in seconds.
inline double regularisationFftw(benchmark::State& state, int rounds, int planes = DEPTH)
{
    const std::size_t voxels = std::size_t(planes) * FIELD * FIELD;
    fftwf_complex* volume = fftwf_alloc_complex(voxels);
    const fftwf_plan forward = planDirectly(
        [&] { return fftwf_plan_dft_3d(planes, FIELD, FIELD, volume, volume, FFTW_FORWARD, plannerFlags()); });
    const fftwf_plan inverse = planDirectly(
        [&] { return fftwf_plan_dft_3d(planes, FIELD, FIELD, volume, volume, FFTW_BACKWARD, plannerFlags()); });
    std::fill_n(reinterpret_cast<float*>(volume), 2 * voxels, 0.25f);
    fftwf_execute(forward);
    fftwf_execute(inverse);
    std::vector<double> pairs;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            fftwf_execute(forward);
            fftwf_execute(inverse);
            pairs.push_back(secondsSince(start));
        }
        state.SetIterationTime(medianOf(pairs));
    }
    destroyDirectly(forward, inverse);
    fftwf_free(volume);
    return medianOf(pairs);
}

/// The phase unwrapping of one 512 x 512 map on the calling thread, as each of the road's workers
/// unwraps its holograms' maps (median of five per iteration of state), in seconds.
inline double unwrapOneMap(benchmark::State& state)
{
    const auto maps = wrappedMaps(1, FIELD);
    DeviceVectorWrapper<float> wrapped(maps[0]);
    DeviceVectorWrapper<float> unwrapped(maps[0].size());
    const std::vector<float*> in{wrapped.data()};
    std::vector<float*> out{unwrapped.data()};
    const ProcUnwrapMulti unwrap(FIELD, FIELD);
    const zv::gpu::ScopedSerialExecution serial;
    unwrap.apply(&out, &in);
    std::vector<double> times;
    for (auto _ : state) {
        for (int r = 0; r < 5; ++r) {
            const auto start = std::chrono::steady_clock::now();
            unwrap.apply(&out, &in);
            times.push_back(secondsSince(start));
        }
        state.SetIterationTime(medianOf(times));
    }
    return medianOf(times);
}

} // namespace zv::bench::floors
