#pragma once

// The conversion task on device memory: the host task's rules, except that floats become bytes
// through the device's saturating unsigned truncation (negative values and NaN give 0). run()
// launches one kernel on the calling thread's default stream; a refused launch (an extent of 0)
// is logged and thrown as zv::CudaException.

#include <algochain/proc/kritters/KritConvert.h>

#include <string>

template <class Src, class Dst>
class KritConvertCuda : public KritConvert<Src, Dst>
{
public:
    KritConvertCuda(Src* src, Dst* dst, int depth, int height, int width);
    KritConvertCuda(const KritConvertCuda&) = default;
    KritConvertCuda& operator=(const KritConvertCuda&) = default;
    ~KritConvertCuda() override = default;

    int run() override;
    /// "Kritter: Converter (CUDA)"; through Kritter the base's "Converter" stays visible.
    virtual std::string identifier();
};

extern template class KritConvertCuda<unsigned char, float2>;
extern template class KritConvertCuda<float, unsigned char>;
extern template class KritConvertCuda<float, float2>;
