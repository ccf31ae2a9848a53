/*
 * Stores float and float2 arrays as TIFF with 8- or 16-bit integer codes. Serializing finds the
 * minimum and maximum of the data, maps that range linearly onto the codes and keeps both limits
 * in a private tag of the file. Unserializing reads the limits and the codes and applies the
 * inverse mapping, so encode and decode must stay a pair. The public class only forwards to Impl,
 * whose specialisations do the work; its general form throws for other element types.
 */
#include "framestore/serialization/SerializerNBitsTiff.h"

#include "framestore/LogAndThrow.h"
#include "framestore/serialization/tiffutils.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

namespace zv::framedata {
namespace {

// Any width other than 8 gives a 16-bit code.
template <int bits>
using Code = std::conditional_t<bits == 8, unsigned char, unsigned short>;

// The highest code: 255 for 8 bits and 65535 for 16 bits.
template <int bits>
constexpr float scale()
{
    return static_cast<float>(std::pow(2.0, bits)) - 1.0f;
}

// The minimum maps to 0 and the maximum to the highest code. With minimum -1, range 4 and 8 bits,
// the value 1 gives 0.5 * 255 = 127.5, which floor makes 127.
template <int bits>
Code<bits> encode(float value, float minimum, float range)
{
    const float scaled = std::floor(((value - minimum) / range) * scale<bits>());
    // Out of the int32 range or not a number: code 0.
    if (!(scaled >= -2147483648.0f && scaled < 2147483648.0f))
        return 0;
    // The casts through 32-bit integers keep the low bits, so the result is defined for numbers
    // outside the code range as well: with 8 bits, 256 gives 0 and -1 gives 255. A direct cast
    // from float would be undefined there.
    return static_cast<Code<bits>>(static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)));
}

// Code 127 with minimum -1 and range 4 gives about 0.992 for an original 1. As encode rounds down,
// a value can come back lower by up to one step, which is range / 255 for 8 bits.
template <int bits>
float decode(Code<bits> code, float minimum, float range)
{
    return (static_cast<float>(code) / scale<bits>()) * range + minimum;
}

// A negative extent counts as zero, so the product becomes 0 and refuseEmpty rejects the frame
// instead of a huge size being allocated.
template <std::size_t N>
std::size_t elementCount(const std::array<int, N>& dims)
{
    std::size_t count = 1;
    for (int extent : dims)
        count *= static_cast<std::size_t>(std::max(extent, 0));
    return count;
}

/// Rows of all planes: the outer dimension of the parallel loops.
template <std::size_t N>
std::int64_t rowCount(const std::array<int, N>& dims)
{
    return N == 2 ? dims[0] : static_cast<std::int64_t>(dims[0]) * dims[1];
}

// Takes the limits rather than the range, since the reader needs the minimum as the offset and
// derives the range itself.
template <typename CodeT, std::size_t N, int compression>
QByteArray writeCodes(const CodeT* codes, const std::array<int, N>& dims, float minimum, float maximum)
{
    tiffutils::QByteArrayStreamWrapper wrapper;
    tiffutils::TiffHandle handle = tiffutils::TiffHandle::openForWriting(wrapper);
    // Set before any page is written, so that it lands in the first directory only.
    tiffutils::setPrivateQuorbelMinMaxTag(handle.get(), {minimum, maximum});
    tiffutils::put<CodeT, N>()(handle.get(), codes, dims, static_cast<tiffutils::Compression>(compression), true);
    // The file must be complete before its bytes are taken from the wrapper.
    handle.close();
    return wrapper.data();
}

template <typename CodeT, std::size_t N>
std::tuple<std::unique_ptr<CodeT[]>, std::array<int, N>, float, float> readCodes(const QByteArray& bytes)
{
    tiffutils::TiffHandle handle = tiffutils::TiffHandle::openForReading(tiffutils::QByteArrayStreamWrapper(bytes));
    // Read while the handle is still at the first directory, the only one that carries the tag.
    const std::vector<float> minMax = tiffutils::privateQuorbelMinMaxTag(handle.get());
    auto [codes, dims] = tiffutils::get<CodeT, N>()(handle.get(), true);
    // Takes ownership at once, so that the codes are freed if a later step throws.
    std::unique_ptr<CodeT[]> owned(codes);
    handle.close();
    return {std::move(owned), dims, minMax[0], minMax[1]};
}

// Both serialize methods read a first element to find the limits, and an empty frame has none.
void refuseEmpty(std::size_t count)
{
    if (count == 0)
        logAndThrow<InvalidArgument>(ZV_HERE, "Cannot quantise an empty frame.");
}

// Failing at run time rather than at compile time lets the factory and the instantiations below
// name every element type with every format.
template <typename T, std::size_t N, int bits, int compression>
struct Impl
{
    static QByteArray serialize(const T*, const std::array<int, N>&)
    {
        logAndThrow<LogicError>(ZV_HERE, "Type not supported.");
    }
    static std::tuple<T*, std::array<int, N>> unserialize(const QByteArray&)
    {
        logAndThrow<LogicError>(ZV_HERE, "Type not supported.");
    }
};

template <std::size_t N, int bits, int compression>
struct Impl<float, N, bits, compression>
{
    static QByteArray serialize(const float* data, const std::array<int, N>& dims)
    {
        const std::size_t count = elementCount(dims);
        refuseEmpty(count);
        const auto [low, high] = std::minmax_element(data, data + count);
        const float minimum = *low;
        const float maximum = *high;
        float range = maximum - minimum;
        // A constant frame would otherwise divide by zero. With all values 7 the range becomes 1,
        // every code is 0, and decoding gives 0 * 1 + 7 = 7. The range can also be infinite for
        // finite limits, when the difference overflows a float.
        if (range == 0.0f || !std::isfinite(range)) {
            logger::getLogger("FrameStore")
                ->warn("{}:{} Input has no dynamics (min,max) = ({}, {}{}", ZV_HERE, minimum, maximum, ")");
            range = 1.0f;
        }
        std::unique_ptr<Code<bits>[]> codes(new Code<bits>[count]);
        // The work is split by rows. Each row writes only its own stretch of codes, so the threads
        // need no locking.
        const std::int64_t rows = rowCount(dims);
        const std::size_t columns = static_cast<std::size_t>(dims[N - 1]);
#pragma omp parallel for schedule(static)
        for (std::int64_t row = 0; row < rows; ++row) {
            const std::size_t start = static_cast<std::size_t>(row) * columns;
            for (std::size_t i = start; i < start + columns; ++i)
                codes[i] = encode<bits>(data[i], minimum, range);
        }
        // The tag gets the true limits and not the replaced range, so unserialize meets the same
        // condition and makes the same replacement.
        return writeCodes<Code<bits>, N, compression>(codes.get(), dims, minimum, maximum);
    }

    static std::tuple<float*, std::array<int, N>> unserialize(const QByteArray& bytes)
    {
        auto [codes, dims, minimum, maximum] = readCodes<Code<bits>, N>(bytes);
        const std::size_t count = elementCount(dims);
        std::unique_ptr<float[]> result(new float[count]);
        float range = maximum - minimum;
        // Must match the test and the replacement value in serialize, or the codes would be scaled
        // back with a different range.
        if (range == 0.0f || !std::isfinite(range)) {
            logger::getLogger("FrameStore")
                ->warn("{}:{} Input data has no dynamics (min,max) = {}, {}{}", ZV_HERE, minimum, maximum, ").");
            range = 1.0f;
        }
        const Code<bits>* in = codes.get();
        float* out = result.get();
        const float low = minimum;
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i)
            out[i] = decode<bits>(in[i], low, range);
        // The caller takes over the array and must free it with delete[]; until here the smart
        // pointer frees it on an exception.
        return {result.release(), dims};
    }
};

// Each element becomes one complex code, with x as the real and y as the imaginary part. Both
// parts use the same minimum and range, so one pair of limits in the tag is enough.
template <std::size_t N, int bits, int compression>
struct Impl<float2, N, bits, compression>
{
    using ComplexCode = std::complex<Code<bits>>;

    static QByteArray serialize(const float2* data, const std::array<int, N>& dims)
    {
        const std::size_t count = elementCount(dims);
        refuseEmpty(count);
        // The range spans every part, so that negative parts and parts beyond the largest
        // modulus are coded inside it instead of wrapping round.
        float minimum = data[0].x;
        float maximum = data[0].x;
        // For a single element with x = -1 and y = 3 the limits are -1 and 3, so in 8 bits x gets
        // code 0 and y gets 255.
        for (std::size_t i = 0; i < count; ++i) {
            for (const float part : {data[i].x, data[i].y}) {
                if (part < minimum)
                    minimum = part;
                if (!(part < maximum))
                    maximum = part;
            }
        }
        // A zero range is not replaced here as it is for float. When all parts are equal, 0 / 0 is
        // NaN, encode turns that into code 0, and decoding with range 0 gives the minimum, which
        // is the original value.
        const float range = maximum - minimum;
        std::unique_ptr<ComplexCode[]> codes(new ComplexCode[count]);
        const std::int64_t rows = rowCount(dims);
        const std::size_t columns = static_cast<std::size_t>(dims[N - 1]);
#pragma omp parallel for schedule(static)
        for (std::int64_t row = 0; row < rows; ++row) {
            const std::size_t start = static_cast<std::size_t>(row) * columns;
            for (std::size_t i = start; i < start + columns; ++i)
                codes[i] =
                    ComplexCode(encode<bits>(data[i].x, minimum, range), encode<bits>(data[i].y, minimum, range));
        }
        return writeCodes<ComplexCode, N, compression>(codes.get(), dims, minimum, maximum);
    }

    static std::tuple<float2*, std::array<int, N>> unserialize(const QByteArray& bytes)
    {
        auto [codes, dims, minimum, maximum] = readCodes<ComplexCode, N>(bytes);
        const std::size_t count = elementCount(dims);
        std::unique_ptr<float2[]> result(new float2[count]);
        // Used unchanged, like the range in serialize, so a zero range decodes each part to the
        // minimum.
        const float range = maximum - minimum;
        const ComplexCode* in = codes.get();
        float2* out = result.get();
        const float low = minimum;
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i)
            out[i] = float2{decode<bits>(in[i].real(), low, range), decode<bits>(in[i].imag(), low, range)};
        return {result.release(), dims};
    }
};

} // namespace

// Forwards because a single member function cannot be partially specialised for float or float2,
// while the Impl struct can.
template <typename T, std::size_t N, int bits, int compression>
QByteArray SerializeNBitsTiff<T, N, bits, compression>::serialize(const T* data, const Dimensions& dims) const
{
    return Impl<T, N, bits, compression>::serialize(data, dims);
}

template <typename T, std::size_t N, int bits, int compression>
std::tuple<T*, typename SerializeNBitsTiff<T, N, bits, compression>::Dimensions>
SerializeNBitsTiff<T, N, bits, compression>::unserialize(const QByteArray& bytes) const
{
    return Impl<T, N, bits, compression>::unserialize(bytes);
}

// Creates the combinations of 2 or 3 dimensions, 8 or 16 bits and compression 0 or 1 for one type.
// The definitions are visible only in this source file, so a combination left out here would fail
// at link time.
#define ZV_NBITS_INSTANCES(T)                                                                                          \
    template struct SerializeNBitsTiff<T, 2, 8, 0>;                                                                    \
    template struct SerializeNBitsTiff<T, 2, 8, 1>;                                                                    \
    template struct SerializeNBitsTiff<T, 2, 16, 0>;                                                                   \
    template struct SerializeNBitsTiff<T, 2, 16, 1>;                                                                   \
    template struct SerializeNBitsTiff<T, 3, 8, 0>;                                                                    \
    template struct SerializeNBitsTiff<T, 3, 8, 1>;                                                                    \
    template struct SerializeNBitsTiff<T, 3, 16, 0>;                                                                   \
    template struct SerializeNBitsTiff<T, 3, 16, 1>;

// The two unsigned types get the throwing form of Impl; they are needed because the factory names
// these classes for them.
ZV_NBITS_INSTANCES(unsigned char)
ZV_NBITS_INSTANCES(unsigned int)
ZV_NBITS_INSTANCES(float)
ZV_NBITS_INSTANCES(float2)

#undef ZV_NBITS_INSTANCES

} // namespace zv::framedata
