/*
 * Runs the elementwise conversion of KritConvert on the GPU: run() launches one thread per
 * element, rounded up to whole blocks, and each thread converts the element at its own index. The
 * conversion functor is built on the host by deviceRule and travels to the device inside the
 * kernel object.
 */
#include "algochain/proc/kritters/KritConvertCuda.h"

#include "algochain/proc/cuda/Convert.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "proc/kritters/KritterLaunch.h"

namespace {

template <class Src, class Dst>
struct convert_kernel
{
    zv::proc::cuda::ConvertFunctor<Dst, Src> convert;

    ZV_GPU_FN void operator()(const zv::gpu::KernelIndex& k, const Src* src, Dst* dst, int depth, int height,
                              int width) const
    {
        // Rounding up leaves spare threads: a width of 10 gives two blocks of 8, so x from 10 to
        // 15 yields -1 and must touch neither array.
        const std::int64_t i = kritters::elementIndex(k, depth, height, width);
        if (i >= 0)
            dst[i] = convert(src[i]);
    }
};

template <class Src, class Dst>
zv::proc::cuda::ConvertFunctor<Dst, Src> deviceRule()
{
    return {};
}

// Float to byte passes true to the functor, whereas KritConvert::run on the host initializes it
// with empty braces.
template <>
zv::proc::cuda::ConvertFunctor<unsigned char, float> deviceRule<float, unsigned char>()
{
    return {true};
}

} // namespace

template <class Src, class Dst>
KritConvertCuda<Src, Dst>::KritConvertCuda(Src* src, Dst* dst, int depth, int height, int width)
    : KritConvert<Src, Dst>(src, dst, depth, height, width)
{
}

template <class Src, class Dst>
int KritConvertCuda<Src, Dst>::run()
{
    const auto shape = kritters::launchShape(this->m_depth, this->m_height, this->m_width);
    zv::gpu::launch(shape.grid, shape.block, convert_kernel<Src, Dst>{deviceRule<Src, Dst>()}, this->m_src, this->m_dst,
                    this->m_depth, this->m_height, this->m_width);
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    return 0;
}

template <class Src, class Dst>
std::string KritConvertCuda<Src, Dst>::identifier()
{
    return "Kritter: Converter (CUDA)";
}

template class KritConvertCuda<unsigned char, float2>;
template class KritConvertCuda<float, unsigned char>;
template class KritConvertCuda<float, float2>;
