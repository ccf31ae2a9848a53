#include "algochain/proc/kritters/KritConvert.h"

#include "algochain/proc/cuda/Convert.h"

#include <cstdint>

template <class Src, class Dst>
KritConvert<Src, Dst>::KritConvert(Src* src, Dst* dst, int depth, int height, int width)
    : Kritter("Converter", ""), m_src(src), m_dst(dst), m_depth(depth), m_height(height), m_width(width)
{
}

template <class Src, class Dst>
int KritConvert<Src, Dst>::run()
{
    // The count is a 32-bit product by contract; formed in 64 bits so that a wrapped product
    // cannot turn into a bogus positive count.
    const std::int64_t n = std::int64_t(m_depth) * m_height * m_width;
    if (m_depth <= 0 || m_height <= 0 || m_width <= 0 || n <= 0)
        return 0;
    const zv::proc::cuda::ConvertFunctor<Dst, Src> convert{};
    for (std::int64_t i = 0; i < n; ++i)
        m_dst[i] = convert(m_src[i]);
    return 0;
}

template class KritConvert<unsigned char, float2>;
template class KritConvert<float, unsigned char>;
template class KritConvert<float, float2>;
template class KritConvert<double, float>;
