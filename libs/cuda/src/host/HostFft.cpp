// The cuFFT calls on the host back-end, over FFTW single precision.
//
// A cuFFT plan fixes the shape only; direction, placement (in or out of place) and the
// alignment of the arrays are known at execution. FFTW plans are made for each such
// combination on first use and kept for the life of the process, shared by every handle of
// the same shape; executions go through FFTW's new-array interface, which is thread-safe.
// Planning is serialised, as FFTW requires.

#include "HostState.h"

#include <cuda/Fft.h>

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>

namespace {

struct Shape
{
    int rank;
    std::array<int, 3> n;
    int batch;

    auto operator<=>(const Shape&) const = default;
};

struct PlanKey
{
    Shape shape;
    int sign;
    bool inPlace;
    bool aligned;

    auto operator<=>(const PlanKey&) const = default;
};

// Transforms smaller than this run on one thread: the threads' start-up would cost more.
constexpr long THREADED_MIN_ELEMENTS = 32768;

// Longest time FFTW may spend measuring one plan, in seconds: planning happens at the first
// execution of a shape, and a large 3-D shape could otherwise take minutes on a busy machine.
constexpr double PLANNING_TIME_LIMIT = 5.0;

unsigned plannerFlags()
{
    const char* text = std::getenv("ZV_FFTW_PLANNER");
    const std::string_view mode = text != nullptr ? text : "measure";
    if (mode == "estimate")
        return FFTW_ESTIMATE;
    if (mode == "patient")
        return FFTW_PATIENT;
    return FFTW_MEASURE;
}

long elementCount(const Shape& shape)
{
    long count = shape.batch;
    for (int i = 0; i < shape.rank; ++i)
        count *= shape.n[i];
    return count;
}

class FftState
{
public:
    cufftResult create(cufftHandle* plan, const Shape& shape)
    {
        std::lock_guard lock(m_mutex);
        const cufftHandle handle = m_nextHandle++;
        m_handles.emplace(handle, shape);
        *plan = handle;
        return CUFFT_SUCCESS;
    }

    cufftResult destroy(cufftHandle plan)
    {
        std::lock_guard lock(m_mutex);
        return m_handles.erase(plan) == 1 ? CUFFT_SUCCESS : CUFFT_INVALID_PLAN;
    }

    bool exists(cufftHandle plan)
    {
        std::lock_guard lock(m_mutex);
        return m_handles.contains(plan);
    }

    /// The FFTW plan for this execution, made on first use; null when the handle is unknown
    /// (status CUFFT_INVALID_PLAN) or FFTW cannot plan it (CUFFT_EXEC_FAILED).
    fftwf_plan planFor(cufftHandle plan, int sign, bool inPlace, bool aligned, cufftResult& status)
    {
        std::lock_guard lock(m_mutex);
        const auto handle = m_handles.find(plan);
        if (handle == m_handles.end()) {
            status = CUFFT_INVALID_PLAN;
            return nullptr;
        }
        const PlanKey key{handle->second, sign, inPlace, aligned};
        if (const auto it = m_plans.find(key); it != m_plans.end())
            return it->second;
        fftwf_plan made = makePlan(key);
        if (made == nullptr) {
            status = CUFFT_EXEC_FAILED;
            return nullptr;
        }
        m_plans.emplace(key, made);
        return made;
    }

private:
    // Caller holds the lock. Plans on scratch arrays, since measuring overwrites them.
    fftwf_plan makePlan(const PlanKey& key)
    {
        if (!m_threadsReady) {
            fftwf_init_threads();
            fftwf_set_timelimit(PLANNING_TIME_LIMIT);
            m_threadsReady = true;
        }
        const long count = elementCount(key.shape);
        const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        fftwf_plan_with_nthreads(count >= THREADED_MIN_ELEMENTS ? threads : 1);
        auto* in = fftwf_alloc_complex(count);
        auto* out = key.inPlace ? in : fftwf_alloc_complex(count);
        if (in == nullptr || out == nullptr) {
            fftwf_free(in);
            if (out != in)
                fftwf_free(out);
            return nullptr;
        }
        const unsigned flags = plannerFlags() | (key.aligned ? 0u : unsigned(FFTW_UNALIGNED));
        const auto& s = key.shape;
        const int distance = static_cast<int>(count / s.batch);
        fftwf_plan plan = fftwf_plan_many_dft(s.rank, s.n.data(), s.batch, in, nullptr, 1, distance, out, nullptr, 1,
                                              distance, key.sign, flags);
        fftwf_free(in);
        if (out != in)
            fftwf_free(out);
        return plan;
    }

    std::mutex m_mutex;
    cufftHandle m_nextHandle = 1;
    std::map<cufftHandle, Shape> m_handles;
    std::map<PlanKey, fftwf_plan> m_plans;
    bool m_threadsReady = false;
};

FftState& fft()
{
    // Never destroyed: handles may be destroyed by other static objects at exit.
    static auto* const instance = new FftState;
    return *instance;
}

#define ZV_FFT_ENTRY(name)                                                                                             \
    if (cufftResult_t injected_ = CUFFT_SUCCESS; zv::gpu::host::takeFftFault(name, injected_))                         \
    return injected_

cufftResult plan(cufftHandle* handle, cufftType type, const Shape& shape)
{
    if (handle == nullptr)
        return CUFFT_INVALID_VALUE;
    if (type != CUFFT_C2C)
        return CUFFT_NOT_SUPPORTED;
    if (shape.batch <= 0)
        return CUFFT_INVALID_SIZE;
    for (int i = 0; i < shape.rank; ++i)
        if (shape.n[i] <= 0)
            return CUFFT_INVALID_SIZE;
    return fft().create(handle, shape);
}

bool isAligned(const void* p)
{
    return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0;
}

} // namespace

cufftResult cufftPlan1d(cufftHandle* plan, int nx, cufftType type, int batch)
{
    ZV_FFT_ENTRY("cufftPlan1d");
    return ::plan(plan, type, Shape{1, {nx, 1, 1}, batch});
}

cufftResult cufftPlan2d(cufftHandle* plan, int nx, int ny, cufftType type)
{
    ZV_FFT_ENTRY("cufftPlan2d");
    return ::plan(plan, type, Shape{2, {nx, ny, 1}, 1});
}

cufftResult cufftPlan3d(cufftHandle* plan, int nx, int ny, int nz, cufftType type)
{
    ZV_FFT_ENTRY("cufftPlan3d");
    return ::plan(plan, type, Shape{3, {nx, ny, nz}, 1});
}

cufftResult cufftExecC2C(cufftHandle plan, cufftComplex* idata, cufftComplex* odata, int direction)
{
    ZV_FFT_ENTRY("cufftExecC2C");
    if (direction != CUFFT_FORWARD && direction != CUFFT_INVERSE)
        return CUFFT_INVALID_VALUE;
    if (idata == nullptr || odata == nullptr)
        return CUFFT_INVALID_VALUE;
    const bool inPlace = idata == odata;
    const bool aligned = isAligned(idata) && isAligned(odata);
    cufftResult status = CUFFT_SUCCESS;
    fftwf_plan p = fft().planFor(plan, direction, inPlace, aligned, status);
    if (p == nullptr)
        return status;
    static_assert(sizeof(cufftComplex) == sizeof(fftwf_complex));
    fftwf_execute_dft(p, reinterpret_cast<fftwf_complex*>(idata), reinterpret_cast<fftwf_complex*>(odata));
    return CUFFT_SUCCESS;
}

cufftResult cufftSetStream(cufftHandle plan, cudaStream_t /*stream*/)
{
    ZV_FFT_ENTRY("cufftSetStream");
    // Every stream runs synchronously here, so the plan needs no stream of its own.
    return fft().exists(plan) ? CUFFT_SUCCESS : CUFFT_INVALID_PLAN;
}

cufftResult cufftDestroy(cufftHandle plan)
{
    ZV_FFT_ENTRY("cufftDestroy");
    return fft().destroy(plan);
}
