#pragma once

// The swap task on device memory: one kernel on the calling thread's default stream; a refused
// launch (an extent of 0) is logged and thrown as zv::CudaException.

#include <algochain/proc/kritters/KritSwap.h>

template <class T>
class KritSwapCuda : public KritSwap<T>
{
public:
    KritSwapCuda(T* first, T* second, int depth, int height, int width);
    KritSwapCuda(const KritSwapCuda&) = default;
    KritSwapCuda& operator=(const KritSwapCuda&) = default;
    ~KritSwapCuda() override = default;

    int run() override;
};

extern template class KritSwapCuda<float>;
extern template class KritSwapCuda<float2>;
