/*
 * Smooths a 2-D or 3-D float array by repeating a non-linear update for a set number of
 * iterations, on the host when D is 0 and on the GPU otherwise. applyImpl sizes the data, builds
 * the InnerBlock and the functor and hands both to one of two loops. Each step reads one buffer
 * and writes another, which then trade roles, while the guide stays the same throughout. Only
 * inner elements are updated, so the outer faces keep their input values and must be present in
 * both buffers before the stepping starts.
 */
#include "algochain/proc/post_processing/ProcPeronaMalikFilter.h"

#include "algochain/proc/cuda/CudaException.h"
#include "algochain/proc/cuda/DeviceAllocator.h"

#include <cuda/Launch.h>
#include <cuda/Runtime.h>
#include <logging/CLogger.h>

#include <thrust/device_ptr.h>
#include <thrust/system_error.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using zv::proc::cuda::PeronaMalikFilterFunc;

/// Where the inner elements lie: rows are the inner lines along the last axis, columns their
/// elements; row r, column c is the element at coordinates (r's coordinates + 1, c + 1).
template <int N>
struct InnerBlock
{
    // Counted in elements, not bytes: extents {4, 5, 6} give {30, 6, 1}.
    std::array<std::ptrdiff_t, N> strides{};
    long long rows = 0;
    int columns = 0;
    int middle = 1; ///< inner extent of axis 1 (3-D only)

    explicit InnerBlock(const std::array<int, N>& extents)
    {
        std::ptrdiff_t stride = 1;
        for (int d = N - 1; d >= 0; --d) {
            strides[d] = stride;
            stride *= extents[d];
        }
        bool empty = false;
        for (int e : extents)
            empty = empty || e < 3;
        // An extent below 3 leaves no element with a neighbour on both sides. Rows and columns
        // then stay 0, so count() is 0, while the strides are already set.
        if (empty)
            return;
        columns = extents[N - 1] - 2;
        rows = extents[0] - 2;
        if constexpr (N == 3) {
            middle = extents[1] - 2;
            rows *= middle;
        }
    }

    // Maps an inner position to its offset in the full array. With extents {4, 5, 6}, middle is 3,
    // so row 4, column 2 has the coordinates (2, 2, 3) and the offset 2 * 30 + 2 * 6 + 3 = 75.
    ZV_GPU_INLINE std::ptrdiff_t index(long long row, int column) const
    {
        if constexpr (N == 2)
            return (row + 1) * strides[0] + column + 1;
        else
            return (row / middle + 1) * strides[0] + (row % middle + 1) * strides[1] + column + 1;
    }

    std::size_t count() const { return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns); }
};

/// One thread per inner element of a slab of rows starting at firstRow (blockIdx.y).
template <int N>
struct DiffusionKernel
{
    float* next;
    const float* current;
    const float* guide;
    InnerBlock<N> block;
    long long firstRow;
    PeronaMalikFilterFunc<N> f;

    ZV_GPU_FN void operator()(const zv::gpu::KernelIndex& k) const
    {
        const unsigned int column = k.globalX();
        // The grid is rounded up to whole blocks, so surplus threads must leave here. For 300
        // columns two blocks start 512 threads and the last 212 return.
        if (column >= static_cast<unsigned int>(block.columns))
            return;
        const std::ptrdiff_t i = block.index(firstRow + k.blockIdx.y, static_cast<int>(column));
        next[i] = f.template update<true>(current + i, guide + i, block.strides);
    }
};

// The device's limit on the second grid extent: larger blocks run in slabs.
constexpr long long MAX_GRID_ROWS = 65535;
constexpr unsigned int THREADS = 256;

// Divides the spacings by the smallest one, so that the finest axis gets exactly 1: {2, 0.5, 0.5}
// becomes {4, 1, 1}. The caller must pass positive spacings.
template <int N>
PeronaMalikFilterFunc<N> makeFunctor(const std::array<float, N>& spacing, float lambda, float k2)
{
    const float smallest = *std::min_element(spacing.begin(), spacing.end());
    PeronaMalikFilterFunc<N> f{};
    for (int d = 0; d < N; ++d)
        f.spacing[d] = spacing[d] / smallest;
    f.k2 = k2;
    f.lambda = lambda;
    return f;
}

[[noreturn]] void fail(const std::string& text)
{
    cLogger::LogError("ProcPeronaMalikFilter_apply: " + text);
    throw zv::CudaException("Processing error", "The Perona-Malik non-linear filter failed.", text);
}

void check(cudaError_t status)
{
    if (status == cudaSuccess)
        return;
    // The exception reports the failure; it must not stay behind as the thread's last error.
    cudaGetLastError();
    fail(cudaGetErrorString(status));
}

/// Copies the elements outside the inner block (the faces) from in to work. The steps never write
/// them, and they write every inner element before reading it, so nothing else needs a copy.
template <int N>
void copyFaces(float* work, const float* in, std::size_t n, const std::array<int, N>& extents)
{
    const auto length = static_cast<std::size_t>(extents[N - 1]);
    const auto lines = static_cast<long long>(n / length);
    const int middle = N == 3 ? extents[1] : 1;
    const int outer = extents[0];
#pragma omp parallel for schedule(static)
    for (long long line = 0; line < lines; ++line) {
        const long long l0 = line / middle;
        const long long l1 = line % middle;
        // The test on l1 must stay limited to 3-D: in 2-D middle is 1 and l1 is always 0, which
        // would mark every line as a face.
        const bool face = l0 == 0 || l0 == outer - 1 || (N == 3 && (l1 == 0 || l1 == middle - 1));
        const std::size_t first = static_cast<std::size_t>(line) * length;
        if (face) {
            std::copy(in + first, in + first + length, work + first);
        } else {
            work[first] = in[first];
            work[first + length - 1] = in[first + length - 1];
        }
    }
}

template <int N>
void diffuseOnHost(float* out, const float* in, const float* guide, std::size_t n, const std::array<int, N>& extents,
                   const InnerBlock<N>& block, int iterations, const PeronaMalikFilterFunc<N>& f)
{
    // With no step to run or no inner element the result is the input itself, and working in place
    // needs no copy at all.
    if (iterations <= 0 || block.count() == 0) {
        if (out != in)
            std::copy(in, in + n, out);
        return;
    }
    // The first step reads the input itself; later steps alternate between the two work arrays.
    const std::unique_ptr<float[]> first(new float[n]);
    // Neither array is initialised, so the elements outside the inner block hold nothing valid
    // until copyFaces has run on both.
    const std::unique_ptr<float[]> second(new float[n]);
    copyFaces<N>(first.get(), in, n, extents);
    copyFaces<N>(second.get(), in, n, extents);
    float* const work[2] = {first.get(), second.get()};
    const float* current = in;
    for (int it = 0; it < iterations; ++it) {
        // Step 0 reads the input and writes work[0], step 1 reads work[0] and writes work[1], step
        // 2 goes back to work[0]. The source and the target of a step therefore never coincide,
        // which the parallel rows rely on.
        float* next = work[it % 2];
#pragma omp parallel for schedule(static)
        for (long long row = 0; row < block.rows; ++row) {
            const std::ptrdiff_t start = block.index(row, 0);
            // Neighbouring columns are independent: one vector lane each.
#pragma omp simd
            for (int c = 0; c < block.columns; ++c)
                next[start + c] = f.template update<false>(current + start + c, guide + start + c, block.strides);
        }
        current = next;
    }
    // The output is written only after the last step, so out may be the same array as in.
    std::copy(current, current + n, out);
}

template <int N>
void diffuseOnDevice(float* out, const float* in, const float* guide, std::size_t n, const InnerBlock<N>& block,
                     int iterations, const PeronaMalikFilterFunc<N>& f)
{
    try {
        const auto source = thrust::device_pointer_cast(in);
        // Both vectors start as full copies of the input because the kernel never writes the faces
        // and each buffer serves as the source in turn. With no steps to run, u goes to the output
        // unchanged.
        zv::proc::cuda::DeviceVector<float> u(source, source + n);
        zv::proc::cuda::DeviceVector<float> v(source, source + n);
        float* current = thrust::raw_pointer_cast(u.data());
        float* next = thrust::raw_pointer_cast(v.data());
        const unsigned int columnBlocks = (static_cast<unsigned int>(block.columns) + THREADS - 1) / THREADS;
        for (int it = 0; it < iterations && block.count() > 0; ++it) {
            // An inner block of 510 x 510 x 510 has 260100 rows and takes four launches per step,
            // the last one with 63495 rows. All slabs read the same current and write separate
            // rows of next, so the swap has to wait until the whole step is launched.
            for (long long first = 0; first < block.rows; first += MAX_GRID_ROWS) {
                const auto rows = static_cast<unsigned int>(std::min(MAX_GRID_ROWS, block.rows - first));
                const DiffusionKernel<N> kernel{next, current, guide, block, first, f};
                check(zv::gpu::launch(dim3(columnBlocks, rows), dim3(THREADS), kernel));
            }
            std::swap(current, next);
        }
        check(cudaMemcpy(out, current, n * sizeof(float), cudaMemcpyDeviceToDevice));
    } catch (const thrust::system_error& e) {
        // Thrust reports failed allocations and copies by throwing, whereas the launch and
        // cudaMemcpy return a status. Routing both through fail gives the caller the same
        // exception type.
        fail(e.what());
    } catch (const std::bad_alloc& e) {
        fail(e.what());
    }
}

} // namespace

template <int N, int D>
void ProcPeronaMalikFilter<N, D>::applyImpl(float* out, const float* in, const float* const& guide,
                                            const std::array<int, N>& extents, const std::array<float, N>& spacing,
                                            const int& iterations, const float& lambda, const float& k2) const
{
    std::size_t n = 1;
    for (int e : extents)
        n *= static_cast<std::size_t>(std::max(e, 0));
    // A zero or negative extent makes the product 0, and the output is then left untouched.
    if (n == 0)
        return;
    const InnerBlock<N> block(extents);
    const PeronaMalikFilterFunc<N> f = makeFunctor<N>(spacing, lambda, k2);
    if constexpr (D == 0)
        diffuseOnHost<N>(out, in, guide, n, extents, block, iterations, f);
    else
        diffuseOnDevice<N>(out, in, guide, n, block, iterations, f);
}

// The member bodies are defined in this source file, so another dimension or device combination
// needs its own line here to link.
template class ProcPeronaMalikFilter<2, 0>;
template class ProcPeronaMalikFilter<2, 1>;
template class ProcPeronaMalikFilter<3, 0>;
template class ProcPeronaMalikFilter<3, 1>;
