/*
 * Finds the sharpest slice of a volume on the GPU and returns its offset from the middle slice.
 * The constructor checks the dimensions before Impl allocates buffers whose sizes rely on them.
 * Each search uploads the volume, measures the contrast of the slices and stops there when none
 * exceeds the threshold; otherwise it filters every slice in the frequency domain and scores it by
 * its mean absolute value. Searches share and overwrite the same device buffers. Failed checks
 * throw CudaException, except during clean-up, where they are only logged.
 */
#include "bestFocusFinder/BestFocusFinderThrust.h"

#include <algochain/LogAndThrow.h>
#include <algochain/proc/cuda/CudaErrorCheck.h>
#include <cuda/Fft.h>
#include <cuda/Launch.h>
#include <cuda/Runtime.h>
#include <logging/Logger.h>

#include <thrust/execution_policy.h>
#include <thrust/functional.h>
#include <thrust/reduce.h>
#include <thrust/transform.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zv {
namespace {

// The mean of these deviations is the contrast of the slice: pixels 1 and 3 have mean 2, each
// deviates by 1, so the contrast is 1. The bound on i is needed because whole blocks of 256
// threads run even when count is not a multiple of 256.
ZV_GPU_FN void riContentKernel(const gpu::KernelIndex& k, const float* in, float* out, const float* mean, int count)
{
    const int i = static_cast<int>(k.globalX());
    if (i < count)
        out[i] = fabsf(in[i] - *mean);
}

// May run in place, as run does, because each thread reads and writes only its own element.
ZV_GPU_FN void absoluteValuesKernel(const gpu::KernelIndex& k, const float* in, float* out, int count)
{
    const int i = static_cast<int>(k.globalX());
    if (i < count)
        out[i] = fabsf(in[i]);
}

// Takes the variance, not sigma. With sigma2 = 4, a pixel two rows and two columns from the centre
// has d2 = 8 and gets exp(-1), about 0.37.
ZV_GPU_FN void gaussianMaskKernel(const gpu::KernelIndex& k, float* mask, int n, int rowCentre, int columnCentre,
                                  float sigma2)
{
    const int c = static_cast<int>(k.globalX());
    const int r = static_cast<int>(k.globalY());
    if (r < n && c < n) {
        const int d2 = (r - rowCentre) * (r - rowCentre) + (c - columnCentre) * (c - columnCentre);
        mask[r * n + c] = expf(static_cast<float>(d2) * -0.5f / sigma2);
    }
}

ZV_GPU_FN void floatToComplexKernel(const gpu::KernelIndex& k, const float* in, float2* out, int count)
{
    const int i = static_cast<int>(k.globalX());
    if (i < count)
        out[i] = float2{in[i], 0.0f};
}

// cuFFT leaves its transforms unscaled, so a forward and an inverse pass multiply the data by
// count; the division undoes that. The imaginary part is dropped, being only rounding error for a
// real slice under a symmetric mask.
ZV_GPU_FN void floatFromComplexAndDivisionKernel(const gpu::KernelIndex& k, float* out, const float2* in, int count)
{
    const int i = static_cast<int>(k.globalX());
    if (i < count)
        out[i] = in[i].x / static_cast<float>(count);
}

// Swaps diagonally opposite quadrants in place. Only threads of the upper half act, each
// exchanging its element with one in the lower half, so no pair is swapped twice and no two
// threads touch the same element. For n = 8, (y 0, x 0) trades with (4, 4) and (0, 5) with (4, 1).
// An even n is needed for the halves to match.
ZV_GPU_FN void cufftShift_2D_kernel(const gpu::KernelIndex& k, float* data, int n)
{
    const int x = static_cast<int>(k.globalX());
    const int y = static_cast<int>(k.globalY());
    const int h = n / 2;
    if (y >= h || x >= n)
        return;
    const int other = x < h ? (y + h) * n + (x + h) : (y + h) * n + (x - h);
    const float kept = data[y * n + x];
    data[y * n + x] = data[other];
    data[other] = kept;
}

// The same real factor scales both parts, so the phase can change only by a sign flip where the
// factor is negative.
ZV_GPU_FN void applyDogToFFT_kernel(const gpu::KernelIndex& k, const float* mask, float2* data, int count)
{
    const int i = static_cast<int>(k.globalX());
    if (i < count) {
        data[i].x *= mask[i];
        data[i].y *= mask[i];
    }
}

// The factor is 1 / 256, matching THREADS_1D: 512 × 512 elements need 1024 blocks, and 64 elements
// round up to one block. Change both together, or elements are left unprocessed.
dim3 blocks1D(int count)
{
    return dim3(static_cast<unsigned int>(std::ceil(static_cast<float>(count) * 0.00390625f)));
}

// The factor is 1 / 16 per side, matching THREADS_2D: n = 512 gives 32 × 32 blocks, and n = 8
// rounds up to a single block whose surplus threads the kernels turn away.
dim3 blocks2D(int n)
{
    const auto side = static_cast<unsigned int>(std::ceil(n * 0.0625));
    return dim3(side, side);
}

const dim3 THREADS_1D(256);
const dim3 THREADS_2D(16, 16);

// Throws CudaException on failure. The line is a parameter because __LINE__ written here would
// name this helper instead of the failing call.
void check(cudaError_t code, int line)
{
    errCheckFunc(code, __FILE__, line, true);
}

float deviceSum(const float* data, int count)
{
    return thrust::reduce(thrust::device, data, data + count, 0.0f, thrust::plus<float>());
}

} // namespace

// Owns the device resources. Allocation is a separate step after construction: if it fails
// halfway, the object is already complete, so its destructor runs and releases what had been
// obtained.
class BestFocusFinderThrust::Impl
{
public:
    // The initialisers read members set before them, so m_volumeCount must stay declared ahead of
    // m_volumeBytes. The int products rely on the size check made by the outer constructor.
    Impl(int n, int depth, double threshold)
        : m_n(n), m_depth(depth), m_volumeCount(depth * n * n), m_volumeBytes(4 * m_volumeCount), m_planeCount(n * n),
          m_threshold(threshold)
    {
    }

    ~Impl()
    {
        // Log-only: nothing may leave a destructor.
        if (m_hasPlan)
            cufftErrCheckFunc(cufftDestroy(m_plan), __FILE__, __LINE__, false);
        for (void* buffer : {static_cast<void*>(m_scalar), static_cast<void*>(m_volume), static_cast<void*>(m_plane),
                             static_cast<void*>(m_mask), static_cast<void*>(m_complex)}) {
            if (buffer)
                errCheckFunc(cudaFree(buffer), __FILE__, __LINE__, false);
        }
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void allocate()
    {
        const std::size_t plane = static_cast<std::size_t>(m_planeCount);
        check(cudaMalloc(&m_mask, plane * sizeof(float)), __LINE__);
        check(cudaMalloc(&m_plane, plane * sizeof(float)), __LINE__);
        check(cudaMalloc(&m_volume, static_cast<std::size_t>(m_volumeBytes)), __LINE__);
        check(cudaMalloc(&m_scalar, sizeof(float)), __LINE__);
        cufftErrCheckFunc(cufftPlan2d(&m_plan, m_n, m_n, CUFFT_C2C), __FILE__, __LINE__, true);
        // Set only once the plan exists, so that the destructor never passes an unmade handle to
        // cufftDestroy.
        m_hasPlan = true;
        check(cudaMalloc(&m_complex, plane * sizeof(float2)), __LINE__);
        buildMask(m_mask, m_n);
    }

    int find(const float* volume)
    {
        try {
            return run(volume);
        } catch (const CudaException& e) {
            // The failure is reported here; it must not surface again at the next call's checks.
            cudaGetLastError();
            logger::getLogger("Algochain")
                ->critical("{}:{} Exception while running cuda code: {}", logger::sourceName(__FILE__), __LINE__,
                           e.what());
            throw;
        }
    }

private:
    /// Forward or inverse transform of the complex scratch in place; waits for it to finish.
    void transform(int direction)
    {
        auto* data = reinterpret_cast<cufftComplex*>(m_complex);
        cufftErrCheckFunc(cufftExecC2C(m_plan, data, data, direction), __FILE__, __LINE__, true);
        check(cudaPeekAtLastError(), __LINE__);
        check(cudaDeviceSynchronize(), __LINE__);
    }

    int run(const float* volume)
    {
        // Holds the contrasts first; the scoring loop then overwrites them with the focus scores.
        std::vector<float> values(static_cast<std::size_t>(m_depth), 0.0f);
        // A fresh upload is needed for every search, since scoring replaces the slices in m_volume
        // by their filtered values.
        check(cudaMemcpy(m_volume, volume, static_cast<std::size_t>(m_volumeBytes), cudaMemcpyHostToDevice), __LINE__);
        const float count = static_cast<float>(m_planeCount);
        bool anyAbove = false;
        for (int z = 0; z < m_depth; ++z) {
            const float* slice = m_volume + static_cast<std::size_t>(z) * static_cast<std::size_t>(m_planeCount);
            const float mean = deviceSum(slice, m_planeCount) / count;
            // The kernel reads the mean through a pointer, so the value has to be in device memory
            // before the launch.
            check(cudaMemcpy(m_scalar, &mean, sizeof(float), cudaMemcpyHostToDevice), __LINE__);
            gpu::launch(blocks1D(m_planeCount), THREADS_1D, riContentKernel, slice, m_plane,
                        static_cast<const float*>(m_scalar), m_planeCount);
            check(cudaGetLastError(), __LINE__);
            values[static_cast<std::size_t>(z)] = deviceSum(m_plane, m_planeCount) / count;
            anyAbove = anyAbove || static_cast<double>(values[static_cast<std::size_t>(z)]) > m_threshold;
        }
        // The same 0 is returned when the middle slice wins, so a caller cannot tell the two
        // outcomes apart.
        if (!anyAbove)
            return 0;

        // Each slice goes through the one complex scratch buffer: transform, weight by the mask,
        // transform back, then overwrite the slice with its real, rescaled values.
        for (int z = 0; z < m_depth; ++z) {
            float* slice = m_volume + static_cast<std::size_t>(z) * static_cast<std::size_t>(m_planeCount);
            gpu::launch(blocks1D(m_planeCount), THREADS_1D, floatToComplexKernel, static_cast<const float*>(slice),
                        m_complex, m_planeCount);
            check(cudaGetLastError(), __LINE__);
            transform(CUFFT_FORWARD);
            gpu::launch(blocks1D(m_planeCount), THREADS_1D, applyDogToFFT_kernel, static_cast<const float*>(m_mask),
                        m_complex, m_planeCount);
            check(cudaGetLastError(), __LINE__);
            transform(CUFFT_INVERSE);
            gpu::launch(blocks1D(m_planeCount), THREADS_1D, floatFromComplexAndDivisionKernel, slice,
                        static_cast<const float2*>(m_complex), m_planeCount);
            check(cudaGetLastError(), __LINE__);
            gpu::launch(blocks1D(m_planeCount), THREADS_1D, absoluteValuesKernel, static_cast<const float*>(slice),
                        slice, m_planeCount);
            values[static_cast<std::size_t>(z)] = deviceSum(slice, m_planeCount);
        }
        for (float& value : values)
            value /= count;
        // On a tie the first slice wins. With depth 10 the middle is slice 5, so best = 7 returns
        // 2 and best = 0 returns -5.
        const auto best = std::max_element(values.begin(), values.end()) - values.begin();
        return static_cast<int>(best) - m_depth / 2;
    }

    int m_n;
    int m_depth;
    int m_volumeCount;
    int m_volumeBytes;
    int m_planeCount;
    double m_threshold;
    cufftHandle m_plan{};
    bool m_hasPlan = false;
    float* m_scalar = nullptr;
    float* m_volume = nullptr;
    float* m_plane = nullptr;
    float* m_mask = nullptr;
    float2* m_complex = nullptr;
};

BestFocusFinderThrust::BestFocusFinderThrust(const std::array<int, 3>& dims, double threshold)
{
    const int n = dims[1];
    // A power of two has a single bit set, so clearing its lowest bit leaves zero: 512 & 511 is 0,
    // while 96 & 95 is 64 and is refused.
    if (n <= 0 || (n & (n - 1)) != 0)
        algochain::logAndThrow<std::runtime_error>(ZV_HERE,
                                                   "Implementation only works with dimensions which are power of 2");
    // The volume is copied to the device as depth × n × n floats: another width would make the
    // copy read past the caller's volume, and the byte count is a signed 32-bit value.
    if (dims[2] != n)
        algochain::logAndThrow<std::runtime_error>(ZV_HERE, "Implementation only works with square slices");
    // The leading 64-bit factor keeps the product out of 32-bit arithmetic. With 512 × 512 slices,
    // a depth of 2047 fits, while 2048 gives exactly 2^31 bytes and is refused.
    const std::int64_t bytes = std::int64_t(4) * dims[0] * n * n;
    if (dims[0] < 1 || bytes > INT32_MAX)
        algochain::logAndThrow<std::runtime_error>(ZV_HERE, "volume size is outside the supported range");
    m_impl = std::make_unique<Impl>(n, dims[0], threshold);
    m_impl->allocate();
}

BestFocusFinderThrust::~BestFocusFinderThrust() = default;

int BestFocusFinderThrust::find(const float* volume)
{
    return m_impl->find(volume);
}

// Both Gaussians peak at 1 in the centre, so their difference is 0 there; after the shift this
// zero sits on the zero frequency and removes the mean brightness of a slice. Elsewhere the narrow
// Gaussian lies below the wide one, so the weights are not positive, which the absolute values
// taken later make irrelevant.
void BestFocusFinderThrust::buildMask(float* deviceMask, int n)
{
    const std::size_t plane = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    float* wide = nullptr;
    check(cudaMalloc(&wide, plane * sizeof(float)), __LINE__);
    try {
        const float narrowSigma = static_cast<float>(n) / 40.0f;
        const float wideSigma = static_cast<float>(n) / 10.0f;
        gpu::launch(blocks2D(n), THREADS_2D, gaussianMaskKernel, deviceMask, n, n / 2, n / 2,
                    narrowSigma * narrowSigma);
        check(cudaGetLastError(), __LINE__);
        gpu::launch(blocks2D(n), THREADS_2D, gaussianMaskKernel, wide, n, n / 2, n / 2, wideSigma * wideSigma);
        check(cudaGetLastError(), __LINE__);
        thrust::transform(thrust::device, deviceMask, deviceMask + plane, wide, deviceMask, thrust::minus<float>());
        gpu::launch(blocks2D(n), THREADS_2D, cufftShift_2D_kernel, deviceMask, n);
        check(cudaGetLastError(), __LINE__);
    } catch (...) {
        // Log-only, so that a failing free cannot replace the exception being passed on.
        errCheckFunc(cudaFree(wide), __FILE__, __LINE__, false);
        throw;
    }
    check(cudaFree(wide), __LINE__);
}

} // namespace zv
