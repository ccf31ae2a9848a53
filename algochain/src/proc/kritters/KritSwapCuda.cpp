/*
 * Exchanges two arrays on the GPU in one launch, with one thread per element and spare threads at
 * the rounded-up edges. Each thread touches a single index in both arrays, so no two threads meet
 * as long as the arrays do not overlap.
 */
#include "algochain/proc/kritters/KritSwapCuda.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "proc/kritters/KritterLaunch.h"

namespace {

template <class T>
struct swap_kernel
{
    ZV_GPU_FN void operator()(const zv::gpu::KernelIndex& k, T* a, T* b, int depth, int height, int width) const
    {
        const std::int64_t i = kritters::elementIndex(k, depth, height, width);
        if (i < 0)
            return;
        const T first = a[i];
        a[i] = b[i];
        b[i] = first;
    }
};

} // namespace

template <class T>
KritSwapCuda<T>::KritSwapCuda(T* first, T* second, int depth, int height, int width)
    : KritSwap<T>(first, second, depth, height, width)
{
}

template <class T>
int KritSwapCuda<T>::run()
{
    const auto shape = kritters::launchShape(this->m_depth, this->m_height, this->m_width);
    zv::gpu::launch(shape.grid, shape.block, swap_kernel<T>{}, this->m_first, this->m_second, this->m_depth,
                    this->m_height, this->m_width);
    // cudaGetLastError also resets the stored error, so it is read once, straight after the
    // launch.
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    return 0;
}

template class KritSwapCuda<float>;
template class KritSwapCuda<float2>;
