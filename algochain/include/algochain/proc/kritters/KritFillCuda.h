#pragma once

// The fill task on device memory: a Thrust fill on the calling thread's default stream; a
// Thrust failure is logged and thrown as zv::CudaException.

#include <algochain/proc/kritters/KritFill.h>

template <class T>
class KritFillCuda : public KritFill<T>
{
public:
    KritFillCuda(T* data, T value, int count);
    KritFillCuda(const KritFillCuda&) = default;
    KritFillCuda& operator=(const KritFillCuda&) = default;
    ~KritFillCuda() override = default;

    int run() override;
};

extern template class KritFillCuda<float>;
extern template class KritFillCuda<float2>;
