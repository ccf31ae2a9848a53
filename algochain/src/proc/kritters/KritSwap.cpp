/*
 * Exchanges the contents of two host arrays in place, one element at a time.
 */
#include "algochain/proc/kritters/KritSwap.h"

#include <cstdint>
#include <utility>

template <class T>
KritSwap<T>::KritSwap(T* first, T* second, int depth, int height, int width)
    : Kritter("Swap", ""), m_first(first), m_second(second), m_depth(depth), m_height(height), m_width(width)
{
}

template <class T>
int KritSwap<T>::run()
{
    // Widening the first factor makes the whole product 64-bit: 2048 x 2048 x 1024 is 2^32, which
    // an int cannot hold.
    const std::int64_t n = std::int64_t(m_depth) * m_height * m_width;
    if (m_depth <= 0 || m_height <= 0 || m_width <= 0 || n <= 0)
        return 0;
    for (std::int64_t i = 0; i < n; ++i)
        std::swap(m_first[i], m_second[i]);
    return 0;
}

template class KritSwap<float>;
template class KritSwap<float2>;
