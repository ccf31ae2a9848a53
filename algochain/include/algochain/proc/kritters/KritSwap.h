#pragma once

// Exchanges the depth x height x width elements of two host buffers ("Swap"): running it twice
// restores both. A product of the extents of 0 or less does nothing.

#include <algochain/proc/kritters/Kritter.h>

#include <cuda/VectorTypes.h>

template <class T>
class KritSwap : public Kritter
{
public:
    KritSwap(T* first, T* second, int depth, int height, int width);
    KritSwap(const KritSwap&) = default;
    KritSwap& operator=(const KritSwap&) = default;
    ~KritSwap() override = default;

    int run() override;

protected:
    T* m_first;
    T* m_second;
    int m_depth;
    int m_height;
    int m_width;
};

extern template class KritSwap<float>;
extern template class KritSwap<float2>;
