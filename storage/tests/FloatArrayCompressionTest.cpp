/*
 * Checks the storage functions that compress float arrays, restore them and read their dimensions,
 * using fpzip itself as the second opinion. Valid data goes through the local compress and
 * decompress helpers and must return bit for bit, with the whole stream consumed. Streams the
 * storage functions would not write come from fpzip's own writer, and others are cut short or
 * plain text. These must end in a zv::RuntimeError, in nearly all tests with a given message.
 */
#include <storage/utils/FloatArrayCompression.h>

#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>

#include <gtest/gtest.h>

#include <fpzip.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::storage::ArrayDimensions;
using Bytes = std::vector<unsigned char>;

// The number of floats the four extents describe; one zero extent makes it 0. The multiplication
// is unchecked, so callers pass small shapes.
std::size_t product(const ArrayDimensions& dims)
{
    return dims[0] * dims[1] * dims[2] * dims[3];
}

Bytes compress(const std::vector<float>& values, const ArrayDimensions& dims, int precision = 0)
{
    // Room for the raw floats plus 32 bytes, as a stream can come out larger than its data: 6
    // values get 56 bytes. The array writes into this vector's memory, which is cut to the
    // returned size only after the call.
    Bytes bytes(4 * values.size() + 32);
    zv::memory::UnmanagedArray<unsigned char, 1> output({bytes.size()}, bytes.data());
    bytes.resize(zv::storage::compressArray(values.data(), dims, output, precision));
    return bytes;
}

/// A heap block of exactly the stream's size, so that AddressSanitizer sees any read past it.
std::unique_ptr<unsigned char[]> exactCopy(const Bytes& bytes, std::size_t size)
{
    // The size may be smaller than the stream, which yields a truncated prefix, but must not
    // exceed bytes.size().
    auto copy = std::make_unique<unsigned char[]>(size);
    std::memcpy(copy.get(), bytes.data(), size);
    return copy;
}

std::vector<float> decompress(const Bytes& bytes, const ArrayDimensions& dims)
{
    std::vector<float> values(product(dims));
    const zv::memory::UnmanagedConstArray<unsigned char, 1> input({bytes.size()}, bytes.data());
    // The return value is the number of bytes consumed, so this also proves that nothing of the
    // stream is left over.
    EXPECT_EQ(zv::storage::decompressArray(input, values.data(), dims), bytes.size());
    return values;
}

ArrayDimensions dimensionsOf(const Bytes& bytes)
{
    return zv::storage::compressedDimensions(
        zv::memory::UnmanagedConstArray<unsigned char, 1>({bytes.size()}, bytes.data()));
}

/// A stream written by fpzip itself, with header fields the storage functions would not write.
Bytes rawStream(int type, int nx, int ny, int nz, int nf, std::size_t valueCount, int precision = 0)
{
    // Twice the 8 bytes a double needs, plus 64 for the header, so the writer does not run out of
    // room with either type.
    Bytes bytes(16 * valueCount + 64);
    std::vector<double> values(valueCount, 1.5);
    FPZ* stream = fpzip_write_to_buffer(bytes.data(), bytes.size());
    // The fields must be set before fpzip_write_header, which stores them in the stream.
    stream->type = type;
    stream->prec = precision;
    stream->nx = nx;
    stream->ny = ny;
    stream->nz = nz;
    stream->nf = nf;
    EXPECT_NE(fpzip_write_header(stream), 0);
    std::size_t size = 0;
    // A count of 0 writes the header alone. The dimensions may then be absurd, since no data has
    // to match them.
    if (valueCount > 0) {
        size = type == FPZIP_TYPE_FLOAT ? fpzip_write(stream, std::vector<float>(valueCount, 1.5f).data())
                                        : fpzip_write(stream, values.data());
        EXPECT_GT(size, 0u);
    }
    fpzip_write_close(stream);
    // A header-only stream: fpzip flushes its coder only in fpzip_write, so keep the header's room.
    bytes.resize(size > 0 ? size : 32);
    return bytes;
}

// Gives ordinary finite values, and from 6 elements on puts NaN, infinity, negative zero, a
// denormal and the lowest float at indices 1 to 5. Shorter arrays stay free of these.
std::vector<float> bitPatterns(std::size_t count)
{
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = 1.33f + 0.001f * static_cast<float>(i % 97) + std::sin(static_cast<float>(i) * 0.1f);
    if (count >= 6) {
        values[1] = std::numeric_limits<float>::quiet_NaN();
        values[2] = std::numeric_limits<float>::infinity();
        values[3] = -0.0f;
        values[4] = std::numeric_limits<float>::denorm_min();
        values[5] = -std::numeric_limits<float>::max();
    }
    return values;
}

// Compares memory, not numbers: with == a NaN would differ from itself and -0.0f would equal 0.0f.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(FloatArrayCompression, RoundTripsEveryBitOfTheValuesAndTheirDimensions)
{
    // Covers one to four dimensions. The single-value shape is too short for the special values;
    // the others hold at least six and include them.
    const std::vector<ArrayDimensions> cases{{3, 2, 1, 1}, {1, 1, 1, 1}, {17, 1, 1, 1}, {5, 4, 3, 1}, {4, 3, 2, 2}};
    for (const ArrayDimensions& dims : cases) {
        SCOPED_TRACE(::testing::PrintToString(dims));
        const std::vector<float> values = bitPatterns(product(dims));
        const Bytes bytes = compress(values, dims);
        // The same bound that sizes the buffer in compress, so even the hard-to-compress values
        // must fit it.
        EXPECT_LE(bytes.size(), 4 * values.size() + 32);
        EXPECT_EQ(dimensionsOf(bytes), dims);
        EXPECT_TRUE(sameBits(decompress(bytes, dims), values));
    }
}

TEST(FloatArrayCompression, TheBytesAreOneFpzipStreamThatFpzipReadsDirectly)
{
    const ArrayDimensions dims{3, 2, 1, 1};
    const std::vector<float> values{1.f, 2.f, 3.f, 4.f, 5.f, 6.f};
    const Bytes bytes = compress(values, dims);
    // Read without any storage function, so an additional header or trailer around the fpzip
    // stream would break the test.
    FPZ* stream = fpzip_read_from_buffer(bytes.data());
    ASSERT_NE(fpzip_read_header(stream), 0);
    EXPECT_EQ(stream->type, FPZIP_TYPE_FLOAT);
    EXPECT_EQ(stream->prec, 0);
    EXPECT_EQ(stream->nx, 3);
    EXPECT_EQ(stream->ny, 2);
    EXPECT_EQ(stream->nz, 1);
    EXPECT_EQ(stream->nf, 1);
    std::vector<float> read(6);
    EXPECT_EQ(fpzip_read(stream, read.data()), bytes.size());
    fpzip_read_close(stream);
    // Plain equality is enough here, as the values contain neither NaN nor a negative zero.
    EXPECT_EQ(read, values);
}

TEST(FloatArrayCompression, APrecisionIsPassedToFpzipUnchanged)
{
    const ArrayDimensions dims{64, 1, 1, 1};
    const std::vector<float> values = bitPatterns(64);
    // Drops the first six elements, where the NaN, infinity and extremes sit, because a relative
    // tolerance means nothing for them. The 58 that remain are filled up to 64 with 1.0.
    std::vector<float> smooth(values.begin() + 6, values.end());
    smooth.resize(64, 1.0f);
    const Bytes lossy = compress(smooth, dims, 16);
    FPZ* stream = fpzip_read_from_buffer(lossy.data());
    ASSERT_NE(fpzip_read_header(stream), 0);
    EXPECT_EQ(stream->prec, 16);
    fpzip_read_close(stream);
    const std::vector<float> read = decompress(lossy, dims);
    // With 16 bits a float keeps its sign, 8 exponent bits and 7 mantissa bits, so the relative
    // error stays below 1/128, about 0.8 percent, within the 1 percent allowed.
    for (std::size_t i = 0; i < smooth.size(); ++i)
        EXPECT_NEAR(read[i], smooth[i], std::abs(smooth[i]) * 1e-2f);
    EXPECT_LT(lossy.size(), compress(smooth, dims).size());
}

TEST(FloatArrayCompression, ReadingWithOtherDimensionsListsTheStoredOnesFirst)
{
    const Bytes bytes = compress({1.f, 2.f, 3.f, 4.f, 5.f, 6.f}, {3, 2, 1, 1});
    // The marker value shows that a refused read leaves the destination untouched. Both shapes
    // hold 6 values, so comparing counts alone would miss the mismatch.
    std::vector<float> destination(6, -7.f);
    const zv::memory::UnmanagedConstArray<unsigned char, 1> input({bytes.size()}, bytes.data());
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] {
            zv::storage::decompressArray(input, destination.data(), {2, 3, 1, 1});
        },
        "Incompatible dimensions [3, 2, 1, 1] / [2, 3, 1, 1]");
    EXPECT_EQ(destination, std::vector<float>(6, -7.f));
}

TEST(FloatArrayCompression, AStreamOfDoublesIsRefusedWithItsTypeCode)
{
    // The dimensions are the ones asked for below, so the type is the only thing left to refuse.
    const Bytes bytes = rawStream(FPZIP_TYPE_DOUBLE, 3, 2, 1, 1, 6);
    std::vector<float> destination(6);
    const zv::memory::UnmanagedConstArray<unsigned char, 1> input({bytes.size()}, bytes.data());
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] {
            zv::storage::decompressArray(input, destination.data(), {3, 2, 1, 1});
        },
        "Unexpected fpzip type 1");
}

TEST(FloatArrayCompression, BytesThatAreNoFpzipStreamHaveNoHeader)
{
    const std::string expected = std::string("Could not read fpzip header: ") + fpzip_errstr[fpzipErrorBadFormat];
    // 44 characters, more than the 24 bytes used as header size in these tests, so the format is
    // what fails and not the length.
    const std::string text = "this is certainly not an fpzip stream at all";
    const Bytes bytes(text.begin(), text.end());
    const zv::memory::UnmanagedConstArray<unsigned char, 1> input({bytes.size()}, bytes.data());
    std::vector<float> destination(6);
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] {
            zv::storage::decompressArray(input, destination.data(), {3, 2, 1, 1});
        },
        expected);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { zv::storage::compressedDimensions(input); }, expected);
}

TEST(FloatArrayCompression, BytesShorterThanAHeaderAreRefusedUnread)
{
    const Bytes stream = compress({1.f, 2.f, 3.f, 4.f, 5.f, 6.f}, {3, 2, 1, 1});
    const std::string expected = std::string("Could not read fpzip header: ") + fpzip_errstr[fpzipErrorReadStream];
    // 23 is one byte less than a full header. The bytes present are genuine, so the error must
    // come from the length, and both functions must report it.
    for (std::size_t size : {1, 8, 23}) {
        SCOPED_TRACE(size);
        const auto copy = exactCopy(stream, size);
        const zv::memory::UnmanagedConstArray<unsigned char, 1> input({size}, copy.get());
        std::vector<float> destination(6);
        zv::test::expectLoggedThrow<zv::RuntimeError>(
            [&] {
                zv::storage::decompressArray(input, destination.data(), {3, 2, 1, 1});
            },
            expected);
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { zv::storage::compressedDimensions(input); }, expected);
    }
}

TEST(FloatArrayCompression, EveryTruncationFailsWithoutReadingPastItsBytes)
{
    const ArrayDimensions dims{16, 8, 2, 1};
    const Bytes stream = compress(bitPatterns(product(dims)), dims);
    ASSERT_GT(stream.size(), 24u);
    // Tries each proper prefix, from one byte up to one byte short of the full stream.
    for (std::size_t size = 1; size < stream.size(); ++size) {
        SCOPED_TRACE(size);
        const auto copy = exactCopy(stream, size);
        const zv::memory::UnmanagedConstArray<unsigned char, 1> input({size}, copy.get());
        std::vector<float> destination(product(dims));
        if (size >= 24 + 8) {
            // Past the header the decoder is stopped where the bytes end.
            zv::test::expectLoggedThrow<zv::RuntimeError>(
                [&] { zv::storage::decompressArray(input, destination.data(), dims); },
                std::string("Decompression failed: ") + fpzip_errstr[fpzipErrorReadStream]);
        } else {
            // For 1 to 31 bytes only the exception type is checked, because the message depends on
            // how far the reader gets.
            EXPECT_THROW(zv::storage::decompressArray(input, destination.data(), dims), zv::RuntimeError);
        }
    }
}

TEST(FloatArrayCompression, HeadersWithoutValuesOrWithTooManyAreRefusedBeforeAllocating)
{
    struct Case
    {
        int nx, ny, nz, nf;
        std::string listed;
    };
    // One zero, one negative and two oversized products. 65536 x 65536 is 2^32, which would wrap
    // to 0 in 32 bits and look small; 2^20 x 2^10 is 2^30, over the limit of 2^28 without such a
    // wrap.
    const std::vector<Case> cases{{0, 2, 1, 1, "[0, 2, 1, 1]"},
                                  {3, -2, 1, 1, "[3, -2, 1, 1]"},
                                  {65536, 65536, 1, 1, "[65536, 65536, 1, 1]"},
                                  {1 << 20, 1 << 10, 1, 1, "[1048576, 1024, 1, 1]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        const Bytes bytes = rawStream(FPZIP_TYPE_FLOAT, c.nx, c.ny, c.nz, c.nf, 0);
        const zv::memory::UnmanagedConstArray<unsigned char, 1> input({bytes.size()}, bytes.data());
        const std::string expected =
            "Invalid fpzip dimensions " + c.listed + ": each must be positive and their product at most 268435456";
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { zv::storage::compressedDimensions(input); }, expected);
        // Going through uint32_t keeps a negative extent at 32 bits: -2 becomes 4294967294 instead
        // of being sign-extended to 64 bits.
        const ArrayDimensions dims{static_cast<std::size_t>(static_cast<std::uint32_t>(c.nx)),
                                   static_cast<std::size_t>(static_cast<std::uint32_t>(c.ny)), 1, 1};
        // A single float is enough as destination, because the header must be refused before
        // anything is written.
        float sink = 0.f;
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { zv::storage::decompressArray(input, &sink, dims); },
                                                      expected);
    }
}

// The writer applies the same limits with the same text, so it cannot leave behind a stream that
// the reader then rejects.
TEST(FloatArrayCompression, WritingRefusesDimensionsTheReaderWouldRefuse)
{
    float value = 1.f;
    Bytes bytes(64);
    zv::memory::UnmanagedArray<unsigned char, 1> output({bytes.size()}, bytes.data());
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] {
            zv::storage::compressArray(&value, {1, 0, 1, 1}, output, 0);
        },
        "Invalid fpzip dimensions [1, 0, 1, 1]: each must be positive and their product at most 268435456");
}

TEST(FloatArrayCompression, AnOutputTooSmallForTheStreamFails)
{
    const std::vector<float> values = bitPatterns(100);
    // 40 bytes for 100 floats, which take 400 bytes raw. Running out of room must surface as an
    // exception, not as a shortened stream.
    Bytes bytes(40);
    zv::memory::UnmanagedArray<unsigned char, 1> output({bytes.size()}, bytes.data());
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] {
            zv::storage::compressArray(values.data(), {100, 1, 1, 1}, output, 0);
        },
        std::string("Compression failed: ") + fpzip_errstr[fpzipErrorBufferOverflow]);
}

} // namespace
