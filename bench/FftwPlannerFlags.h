#pragma once

// The benchmarks' direct FFTW peers: the planner flags they use, with the same rigour as the GPU
// layer's plans (ZV_FFTW_PLANNER: estimate, measure (default) or patient), so both sides plan
// alike, and the way they plan. FFTW's planner is one per process and not thread-safe, and the
// layer's planner thread may be measuring at any time: a benchmark plans and destroys its own
// plans only through planDirectly and destroyDirectly, which wait until the layer's planner thread
// is idle (so that the two do not share the machine) and then hold the layer's planner lock.

#include <cuda/FftPlanning.h>

#include <fftw3.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace zv::bench {

inline unsigned plannerFlags()
{
    const char* text = std::getenv("ZV_FFTW_PLANNER");
    const std::string_view mode = text != nullptr ? text : "measure";
    if (mode == "estimate")
        return FFTW_ESTIMATE;
    return mode == "patient" ? FFTW_PATIENT : FFTW_MEASURE;
}

inline int hardwareThreads()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

/// Runs make (which calls FFTW's planner) with FFTW's threads set to threads and its time limit
/// to seconds (FFTW_NO_TIMELIMIT: none), inside the layer's planner lock; returns its plan.
template <class Make>
fftwf_plan planDirectly(Make make, int threads = hardwareThreads(), double seconds = FFTW_NO_TIMELIMIT)
{
    zv::gpu::waitForFftPlanner(std::chrono::hours(2));
    fftwf_plan plan = nullptr;
    zv::gpu::runWithFftPlanner([&] {
        fftwf_init_threads();
        fftwf_plan_with_nthreads(threads);
        fftwf_set_timelimit(seconds);
        plan = make();
    });
    return plan;
}

/// Destroys plans made by planDirectly (null ones are skipped).
template <class... Plans>
void destroyDirectly(Plans... plans)
{
    zv::gpu::runWithFftPlanner([&] {
        for (fftwf_plan plan : {plans...})
            if (plan != nullptr)
                fftwf_destroy_plan(plan);
    });
}

} // namespace zv::bench
