#pragma once

// Converts depth x height x width samples from Src to Dst on the host ("Converter"): bytes and
// floats to complex samples with zero imaginary part, floats to bytes (truncated toward zero to
// a signed 32-bit integer, low byte kept) and doubles to the nearest float. A product of the
// extents of 0 or less does nothing.

#include <algochain/proc/kritters/Kritter.h>

#include <cuda/VectorTypes.h>

template <class Src, class Dst>
class KritConvert : public Kritter
{
public:
    KritConvert(Src* src, Dst* dst, int depth, int height, int width);
    KritConvert(const KritConvert&) = default;
    KritConvert& operator=(const KritConvert&) = default;
    ~KritConvert() override = default;

    int run() override;

protected:
    Src* m_src;
    Dst* m_dst;
    int m_depth;
    int m_height;
    int m_width;
};

extern template class KritConvert<unsigned char, float2>;
extern template class KritConvert<float, unsigned char>;
extern template class KritConvert<float, float2>;
extern template class KritConvert<double, float>;
