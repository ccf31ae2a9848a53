// The cuFFT calls on the host back-end, over FFTW single precision.
//
// A cuFFT plan fixes the shape only; direction, placement (in or out of place) and the
// alignment of the arrays are known at execution. The FFTW plan for each such combination comes
// from FftPlanner, shared by every handle of the same shape; executions go through FFTW's
// new-array interface, which is thread-safe, and hold a reference to the plan so that a better
// plan swapped in meanwhile never destroys the one running.

#include "FftLoad.h"
#include "FftPlanner.h"
#include "HostState.h"

#include <cuda/Fft.h>
#include <cuda/ScopedSerialExecution.h>

#include <fftw3.h>

#include <map>
#include <mutex>

namespace {

using zv::gpu::host::FftPlanKey;
using zv::gpu::host::FftPlanner;
using zv::gpu::host::FftShape;
using Shape = FftShape;

/// The live handles and their shapes.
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
    zv::gpu::host::FftwPlanRef planFor(cufftHandle plan, int sign, bool inPlace, bool aligned, cufftResult& status)
    {
        Shape shape{};
        {
            std::lock_guard lock(m_mutex);
            const auto handle = m_handles.find(plan);
            if (handle == m_handles.end()) {
                status = CUFFT_INVALID_PLAN;
                return nullptr;
            }
            shape = handle->second;
        }
        auto made = FftPlanner::instance().planFor(
            FftPlanKey{shape, sign, inPlace, aligned, zv::gpu::ScopedSerialExecution::active()});
        if (!made)
            status = CUFFT_EXEC_FAILED;
        return made;
    }

private:
    std::mutex m_mutex;
    cufftHandle m_nextHandle = 1;
    std::map<cufftHandle, Shape> m_handles;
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

cufftResult cufftPlanMany(cufftHandle* plan, int rank, int* n, int* inembed, int istride, int idist, int* onembed,
                          int ostride, int odist, cufftType type, int batch)
{
    ZV_FFT_ENTRY("cufftPlanMany");
    if (rank < 1 || rank > 3 || n == nullptr)
        return CUFFT_INVALID_VALUE;
    Shape shape{rank, {1, 1, 1}, batch};
    long whole = 1;
    for (int i = 0; i < rank; ++i) {
        shape.n[i] = n[i];
        whole *= n[i];
    }
    // An embedding describes the layout only when both are given; the stored transforms must then
    // follow one another without gaps, as the FFTW plans of a shape expect.
    if (inembed != nullptr && onembed != nullptr) {
        for (int i = 1; i < rank; ++i)
            if (inembed[i] != n[i] || onembed[i] != n[i])
                return CUFFT_NOT_SUPPORTED;
        if (istride != 1 || ostride != 1 || idist != whole || odist != whole)
            return CUFFT_NOT_SUPPORTED;
    } else if (inembed != nullptr || onembed != nullptr) {
        return CUFFT_INVALID_VALUE;
    }
    return ::plan(plan, type, shape);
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
    const auto p = fft().planFor(plan, direction, inPlace, aligned, status);
    if (!p)
        return status;
    static_assert(sizeof(cufftComplex) == sizeof(fftwf_complex));
    zv::gpu::host::noteLayerWork();
    p->execute(reinterpret_cast<fftwf_complex*>(idata), reinterpret_cast<fftwf_complex*>(odata));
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
