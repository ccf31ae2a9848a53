#pragma once

#include <framestore/serialization/Serializer.h>

#include <string>

namespace zv::framedata {

/// Quantised TIFF: float and float2 frames as unsigned 8- or 16-bit codes (complex codes for
/// float2) over the value range {minimum, maximum}, which travels in tag 65000 of the first
/// page. A value comes back as the lower edge of its step: minimum + code / (2^bits - 1) * range.
/// For float2 frames the range spans every real and imaginary part, so both parts come back
/// within one step. compression 1 asks libtiff for JPEG at quality 98 (lossy); reading is the
/// same for both compressions. unsigned char and unsigned int frames are refused.
template <typename T, std::size_t N, int bits, int compression>
struct SerializeNBitsTiff : public Serializer<T, N>
{
    static_assert(bits == 8 || bits == 16, "codes are 8 or 16 bits wide");
    static_assert(compression == 0 || compression == 1, "no compression or JPEG");

    using Dimensions = typename Serializer<T, N>::Dimensions;

    QByteArray serialize(const T* data, const Dimensions& dims) const override;
    std::tuple<T*, Dimensions> unserialize(const QByteArray& bytes) const override;
    /// TIFF8 or TIFF16: the JPEG variant is recorded as "tiff8" too.
    SerializeFormat::format_t format() const override
    {
        return bits == 8 ? SerializeFormat::TIFF8 : SerializeFormat::TIFF16;
    }
    std::string extension() const { return "tiff"; }
};

} // namespace zv::framedata
