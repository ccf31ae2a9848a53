/*
 * Checks the raw frame format in both directions: frames are serialized and compared with a golden
 * file or a hand-built header, and bytes are read back and compared element by element. The layout
 * under test is two 32-bit integers (element type, number of dimensions), one 64-bit extent per
 * dimension, then the elements without padding. header() and append() build such bytes
 * independently of the serializer, so the tests can also produce headers that int dimensions could
 * not express. The later tests feed wrong types, dimensions and lengths and expect a logged
 * RuntimeError with a fixed message.
 */
#include <framestore/serialization/SerializerRaw.h>

#include <testsupport/Expect.h>
#include "TiffReading.h"

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace zv::framedata {
namespace {

// These must stay equal to the six elements stored in the golden file, row by row for a 2 x 3
// frame.
const std::vector<float> GOLDEN_VALUES{0.5f, -1.25f, 2.0f, 3.75f, -0.0f, 1024.5f};

QByteArray golden()
{
    return test::readBytes(std::filesystem::path(FRAMESTORE_TEST_DATA_DIR) / "raw_float_2x3.raw");
}

// Writes the value's bytes as they lie in memory, so the argument's type decides the width: the
// int32 fields of header() take 4 bytes, its int64 extents 8.
template <typename V>
void append(QByteArray& bytes, V value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(V));
}

// The count n is passed apart from the extents and neither is checked. Two extents give 8 + 2 * 8
// = 24 bytes, so elements of a 2D frame start at offset 24.
QByteArray header(std::int32_t type, std::int32_t n, const std::vector<std::int64_t>& extents)
{
    QByteArray bytes;
    append(bytes, type);
    append(bytes, n);
    for (std::int64_t extent : extents)
        append(bytes, extent);
    return bytes;
}

TEST(SerializerRaw, FloatFrameIsTheGoldenFile)
{
    const SerializerRaw<float, 2> serializer;
    const QByteArray bytes = serializer.serialize(GOLDEN_VALUES.data(), {2, 3});
    // 24 header bytes plus 6 floats of 4 bytes.
    ASSERT_EQ(bytes.size(), 48);
    EXPECT_EQ(bytes, golden());

    auto [data, dims] = serializer.unserialize(golden());
    // unserialize hands over a raw array, which the caller has to free.
    const std::unique_ptr<float[]> owned(data);
    EXPECT_EQ(dims, (std::array<int, 2>{2, 3}));
    // A bitwise comparison, because == would accept 0.0f where the file holds -0.0f.
    EXPECT_EQ(std::memcmp(owned.get(), GOLDEN_VALUES.data(), 6 * sizeof(float)), 0);
    EXPECT_EQ(serializer.format(), SerializeFormat::RAW);
    EXPECT_EQ(serializer.extension(), "raw");
}

TEST(SerializerRaw, StackHasA32ByteHeader)
{
    const std::vector<unsigned char> values{1, 2, 3, 4, 5, 6, 7, 255};
    const SerializerRaw<unsigned char, 3> serializer;
    const QByteArray bytes = serializer.serialize(values.data(), {2, 2, 2});
    ASSERT_EQ(bytes.size(), 32 + 8);
    // Type code 0 goes with unsigned char; the float headers in these tests use 1. Three extents
    // make the header 8 + 3 * 8 = 32 bytes.
    EXPECT_EQ(bytes.left(32), header(0, 3, {2, 2, 2}));

    auto [data, dims] = serializer.unserialize(bytes);
    const std::unique_ptr<unsigned char[]> owned(data);
    EXPECT_EQ(dims, (std::array<int, 3>{2, 2, 2}));
    EXPECT_EQ(std::vector<unsigned char>(owned.get(), owned.get() + 8), values);
}

TEST(SerializerRaw, StorageHeaderFollowedByFloatsReadsBack)
{
    const std::vector<float> volume{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    QByteArray bytes;
    SerializerRaw<float, 3>::writeHeader({2, 3, 2}, bytes);
    bytes.append(reinterpret_cast<const char*>(volume.data()), static_cast<qsizetype>(volume.size() * sizeof(float)));

    auto [data, dims] = SerializerRaw<float, 3>().unserialize(bytes);
    const std::unique_ptr<float[]> owned(data);
    EXPECT_EQ(dims, (std::array<int, 3>{2, 3, 2}));
    EXPECT_EQ(std::vector<float>(owned.get(), owned.get() + 12), volume);
}

TEST(SerializerRaw, ZeroExtentGivesAnEmptyFrame)
{
    // 0 * 5 elements need no payload, so the bare header is a complete frame, and the 5 survives
    // in the dimensions.
    auto [data, dims] = SerializerRaw<float, 2>().unserialize(header(1, 2, {0, 5}));
    const std::unique_ptr<float[]> owned(data);
    EXPECT_EQ(dims, (std::array<int, 2>{0, 5}));
}

// The first call is wrong in both type and dimensions and so fixes the order of the checks; the
// other two are wrong in one respect each.
TEST(SerializerRaw, TypeIsCheckedBeforeDimensions)
{
    const std::vector<float> values(8, 1.0f);
    const QByteArray stack = SerializerRaw<float, 3>().serialize(values.data(), {2, 2, 2});
    // Same element size, other type, other number of dimensions: the type is named.
    test::expectLoggedThrow<RuntimeError>([&] { SerializerRaw<unsigned int, 2>().unserialize(stack); },
                                          "Bad data type.");
    test::expectLoggedThrow<RuntimeError>([&] { SerializerRaw<unsigned int, 3>().unserialize(stack); },
                                          "Bad data type.");
    test::expectLoggedThrow<RuntimeError>([&] { SerializerRaw<float, 2>().unserialize(stack); },
                                          "Bad number of dimensions.");
}

TEST(SerializerRaw, InputOfTheWrongLengthIsRefused)
{
    const QByteArray good = golden();
    QByteArray longer = good;
    longer.append('\0');
    // -1 * -3 = 3 matches the 12 bytes appended, so the product alone cannot reveal the bad signs.
    QByteArray negative = header(1, 2, {-1, -3});
    negative.append(good.mid(24, 12)); // three floats: the product of the extents
    QByteArray negativeOne = header(1, 2, {-1, 3});
    // The low 32 bits of this extent are 2: cut down to int, the header would read 2 x 3 and fit
    // the 24 bytes that follow.
    QByteArray highBits = header(1, 2, {(std::int64_t{1} << 32) + 2, 3});
    highBits.append(good.mid(24));
    // (2^31 - 1)^2 still fits 64 signed bits, but times 4 bytes per float it does not; in 32 bits
    // the product would wrap to 1.
    QByteArray overflowing =
        header(1, 2, {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()});
    overflowing.append(good.mid(24));
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"three bytes", good.left(3)},
        {"type only", good.left(4)},
        {"header cut short", good.left(20)},
        {"one element missing", good.left(44)},
        {"one byte missing", good.left(47)},
        {"one byte too many", longer},
        {"negative extents", negative},
        {"negative extent without elements", negativeOne},
        {"extent beyond 32 bits", highBits},
        {"extents whose product overflows", overflowing},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // A copy of exactly the input's length, so that a read past it is seen by ASan.
        const std::unique_ptr<char[]> exact(new char[std::max<qsizetype>(bytes.size(), 1)]);
        std::memcpy(exact.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // fromRawData does not copy, so the reader works directly on the exact allocation, which
        // must outlive the view. A copying QByteArray would add a terminating zero and hide a read
        // one byte too far.
        const QByteArray view = QByteArray::fromRawData(exact.get(), bytes.size());
        test::expectLoggedThrow<RuntimeError>([&] { SerializerRaw<float, 2>().unserialize(view); }, "Bad data size.");
    }
}

} // namespace
} // namespace zv::framedata
