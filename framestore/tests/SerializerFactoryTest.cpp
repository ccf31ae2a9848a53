/*
 * Checks the factory that turns a SerializeFormat into a serializer, for frames of four element
 * types in two and three dimensions and, separately, for JSON values. One typed test builds a
 * repeatable frame, asks for a serializer per format and expects either a round trip or a
 * particular exception. Refusal comes at two points: from serialize() when the format cannot hold
 * the element type, and from makeSerializer() when the format itself is refused.
 */
#include <framestore/serialization/Serializer.h>
#include <framestore/serialization/SerializerJson.h>
#include <framestore/serialization/tiffutils.h>

#include <testsupport/Expect.h>

#include <zvtools/Exception.h>

#include <json/value.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace zv::framedata {
namespace {

template <typename T, std::size_t N>
struct Case
{
    using Element = T;
    static constexpr std::size_t dimensions = N;
};

template <typename C>
class SerializerFactory : public ::testing::Test
{
};

using Cases = ::testing::Types<Case<unsigned char, 2>, Case<unsigned char, 3>, Case<unsigned int, 2>,
                               Case<unsigned int, 3>, Case<float, 2>, Case<float, 3>, Case<float2, 2>, Case<float2, 3>>;

class CaseNames
{
public:
    template <typename C>
    static std::string GetName(int)
    {
        using T = typename C::Element;
        // Name and dimension count are joined without a separator, so Case<float, 2> becomes
        // Float2D and Case<float2, 2> becomes Float22D. Float2 is also the fallback, so an element
        // type added to Cases needs its own branch here.
        std::string name = std::is_same_v<T, unsigned char>  ? "UChar"
                           : std::is_same_v<T, unsigned int> ? "UInt"
                           : std::is_same_v<T, float>        ? "Float"
                                                             : "Float2";
        return name + std::to_string(C::dimensions) + "D";
    }
};
TYPED_TEST_SUITE(SerializerFactory, Cases, CaseNames);

template <typename T>
std::vector<T> randomElements(std::size_t count)
{
    // The fixed seed makes a failing index reproducible. Integer elements keep the low bits of
    // each 32-bit draw, so unsigned char can take any value from 0 to 255.
    std::mt19937 rng(42);
    std::vector<T> values(count);
    std::uniform_real_distribution<float> dist(-5.0f, 5.0f);
    for (T& v : values) {
        if constexpr (std::is_same_v<T, float>)
            v = dist(rng);
        else if constexpr (std::is_same_v<T, float2>)
            v = float2{dist(rng), dist(rng)};
        else
            v = static_cast<T>(rng());
    }
    return values;
}

template <typename T>
std::vector<float> parts(const std::vector<T>& values)
{
    // A float2 adds two entries, x then y, so a minimum and maximum taken over the result span
    // both parts.
    std::vector<float> result;
    for (const T& v : values) {
        if constexpr (std::is_same_v<T, float2>) {
            result.push_back(v.x);
            result.push_back(v.y);
        } else {
            result.push_back(static_cast<float>(v));
        }
    }
    return result;
}

template <std::size_t N>
std::array<int, N> shape()
{
    // Height and width differ so that swapped dimensions would fail the comparison of readDims
    // with dims.
    if constexpr (N == 2)
        return {24, 17};
    else
        return {3, 24, 17};
}

TYPED_TEST(SerializerFactory, EveryFormatRoundTripsOrIsRefused)
{
    using T = typename TypeParam::Element;
    constexpr std::size_t N = TypeParam::dimensions;
    constexpr bool quantisable = std::is_same_v<T, float> || std::is_same_v<T, float2>;
    const std::array<int, N> dims = shape<N>();
    std::size_t count = 1;
    for (int d : dims)
        count *= static_cast<std::size_t>(d);
    const std::vector<T> frame = randomElements<T>(count);
    const std::vector<float> original = parts(frame);
    const auto [low, high] = std::minmax_element(original.begin(), original.end());

    for (const auto value : {SerializeFormat::TIFF, SerializeFormat::RAW, SerializeFormat::TIFF8,
                             SerializeFormat::TIFF16, SerializeFormat::TIFF8_JPEG}) {
        SCOPED_TRACE(value);
        const std::unique_ptr<Serializer<T, N>> serializer(Serializer<T, N>::makeSerializer(SerializeFormat(value)));
        ASSERT_TRUE(serializer);
        // TIFF8_JPEG only selects how the file is written; its serializer reports TIFF8.
        EXPECT_EQ(serializer->format(), value == SerializeFormat::TIFF8_JPEG ? SerializeFormat::TIFF8 : value);

        const bool nbits = value != SerializeFormat::TIFF && value != SerializeFormat::RAW;
        if (nbits && !quantisable) {
            test::expectLoggedThrow<LogicError>([&] { serializer->serialize(frame.data(), dims); },
                                                "Type not supported.");
            continue;
        }
        if (value == SerializeFormat::TIFF8_JPEG && std::is_same_v<T, float2>) {
            // libtiff's JPEG codec takes 8-bit samples only; complex codes have 16 bits.
            test::expectLoggedThrow<RuntimeError>([&] { serializer->serialize(frame.data(), dims); },
                                                  tiffutils::WRITE_ERROR_MESSAGE);
            continue;
        }
        const QByteArray bytes = serializer->serialize(frame.data(), dims);
        auto [data, readDims] = serializer->unserialize(bytes);
        // unserialize() returns a bare array that the caller has to release with delete[].
        const std::unique_ptr<T[]> owned(data);
        EXPECT_EQ(readDims, dims);
        // These two formats do not quantise, so the elements must match bit for bit.
        if (!nbits) {
            EXPECT_EQ(std::memcmp(owned.get(), frame.data(), count * sizeof(T)), 0);
            continue;
        }
        const std::vector<float> back = parts(std::vector<T>(owned.get(), owned.get() + count));
        // One step is the value range divided by the highest code. With values from about -5 to 5
        // that is roughly 0.039 for 8 bits and 0.00015 for 16 bits, and the JPEG allowance of 40
        // steps is about 1.6. The epsilon term covers single-precision rounding, about 0.0000024
        // here.
        const double levels = value == SerializeFormat::TIFF16 ? 65535.0 : 255.0;
        // JPEG is lossy: a few steps more.
        const double tolerance =
            (value == SerializeFormat::TIFF8_JPEG ? 40.0 : 1.0) * (*high - *low) / levels
            + 4.0 * std::numeric_limits<float>::epsilon() * std::max(std::abs(*low), std::abs(*high));
        for (std::size_t i = 0; i < back.size(); ++i)
            ASSERT_LT(std::abs(static_cast<double>(back[i]) - original[i]), tolerance) << i;
    }

    for (const auto value : {SerializeFormat::JPG, SerializeFormat::JSON, static_cast<SerializeFormat::format_t>(7)}) {
        SCOPED_TRACE(value);
        // Here the factory call itself must throw. The delete only matters if a serializer comes
        // back after all, so that the failing test does not leak it.
        test::expectLoggedThrow<LogicError>([&] { delete Serializer<T, N>::makeSerializer(SerializeFormat(value)); },
                                            "Format not implemented");
    }
}

TEST(SerializerFactoryJson, OnlyTheJsonFormat)
{
    const std::unique_ptr<Serializer<Json::Value, 1>> serializer(
        Serializer<Json::Value, 1>::makeSerializer(SerializeFormat(SerializeFormat::JSON)));
    // The cast gives null for a null pointer as well as for another type, so one assertion covers
    // both.
    ASSERT_TRUE(dynamic_cast<SerializerJson*>(serializer.get()));
    EXPECT_EQ(serializer->format(), SerializeFormat::JSON);
    for (const auto value : {SerializeFormat::TIFF, SerializeFormat::RAW, SerializeFormat::JPG}) {
        SCOPED_TRACE(value);
        test::expectLoggedThrow<LogicError>(
            [&] { delete Serializer<Json::Value, 1>::makeSerializer(SerializeFormat(value)); }, "Invalid Format");
    }
}

} // namespace
} // namespace zv::framedata
