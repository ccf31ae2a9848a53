// Our decoder of the compressed float-array streams against fpzip's own: every stream fpzip
// writes must decode to the same bits and the same byte count, and no damaged or forged stream
// may do more than fail with the reader's error.

#include <storage/utils/FloatArrayCompression.h>

#include <memory/UnmanagedConstArray.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>

#include <gtest/gtest.h>

#include <fpzip.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using zv::storage::ArrayDimensions;
using Bytes = std::vector<unsigned char>;

std::size_t product(const ArrayDimensions& dims)
{
    return dims[0] * dims[1] * dims[2] * dims[3];
}

/// fpzip's writer called directly.
Bytes encode(const std::vector<float>& values, const ArrayDimensions& dims, int precision)
{
    // More than the 4 raw bytes per value, so random bits that grow under compression still fit.
    // For 6 values that is 1060 bytes.
    Bytes bytes(6 * values.size() + 1024);
    FPZ* stream = fpzip_write_to_buffer(bytes.data(), bytes.size());
    stream->type = FPZIP_TYPE_FLOAT;
    stream->prec = precision;
    stream->nx = static_cast<int>(dims[0]);
    stream->ny = static_cast<int>(dims[1]);
    stream->nz = static_cast<int>(dims[2]);
    stream->nf = static_cast<int>(dims[3]);
    EXPECT_NE(fpzip_write_header(stream), 0);
    // fpzip_write returns the byte count, or 0 on failure, hence the check below before the buffer
    // is cut to it.
    const std::size_t size = fpzip_write(stream, values.data());
    fpzip_write_close(stream);
    EXPECT_GT(size, 0u);
    bytes.resize(size);
    return bytes;
}

/// fpzip's reader called directly: the reference for streams its writer made.
std::vector<float> referenceDecode(const Bytes& bytes, const ArrayDimensions& dims, std::size_t& size)
{
    std::vector<float> values(product(dims));
    FPZ* stream = fpzip_read_from_buffer(bytes.data());
    EXPECT_NE(fpzip_read_header(stream), 0);
    // Hands back the number of bytes fpzip consumed, which the tests compare with both the
    // stream's length and the count from decompressArray.
    size = fpzip_read(stream, values.data());
    fpzip_read_close(stream);
    return values;
}

/// A heap block of exactly the stream's size, so that AddressSanitizer sees any read past it.
std::unique_ptr<unsigned char[]> exactCopy(const Bytes& bytes)
{
    auto copy = std::make_unique<unsigned char[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

/// Decoded by decompressArray, the destination filled with a marker first.
std::vector<float> decode(const Bytes& bytes, const ArrayDimensions& dims, std::size_t& size)
{
    const auto copy = exactCopy(bytes);
    const zv::memory::UnmanagedConstArray<unsigned char, 1> input({bytes.size()}, copy.get());
    // An element the decoder skipped would keep -123 and then differ from the reference, where a
    // zero might pass unnoticed.
    std::vector<float> values(product(dims), -123.f);
    size = zv::storage::decompressArray(input, values.data(), dims);
    return values;
}

// Works on memory because NaN payloads and the sign of zero must match too, which == on floats
// cannot tell.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Used for failure messages only. It returns a.size() when no bits differ, and expects b to be at
// least as long as a.
std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]))
            return i;
    }
    return a.size();
}

// The order matters: caseName uses the numeric value as an index into its names, and values()
// mixes it into the random seed.
enum class Pattern
{
    /// Every bit pattern, NaNs (quiet and signalling, with payloads), infinities and denormals among them.
    randomBits,
    /// A smooth field, as an RI volume.
    smooth,
    constant,
    /// Smooth with NaN, infinities, signed zeros, denormals and extremes sprinkled in.
    specials,
    /// Plateaus with jumps between them, as a segmented image.
    steps,
    /// Noise around a level.
    noise,
};

// Builds the test data for one pattern and shape. The seed depends only on the two, and
// std::mt19937 has a fixed sequence, so a failing case sees the same random draws in each run.
std::vector<float> values(Pattern pattern, const ArrayDimensions& dims)
{
    const std::size_t count = product(dims);
    std::mt19937 random(static_cast<unsigned>(count * 7 + static_cast<std::size_t>(pattern)));
    std::vector<float> result(count);
    // Splits the flat index into coordinates, x running fastest. For dims {9, 7, 5, 3}, index 400
    // gives x = 4, y = 2, z = 1, f = 1, as 4 + 2*9 + 1*63 + 1*315 = 400. The field offset of -0.5
    // puts a clear jump between fields.
    const auto smoothAt = [&](std::size_t i) {
        const std::size_t x = i % dims[0];
        const std::size_t y = i / dims[0] % dims[1];
        const std::size_t z = i / (dims[0] * dims[1]) % dims[2];
        const std::size_t f = i / (dims[0] * dims[1] * dims[2]);
        return 1.33f + 0.02f * std::sin(0.05f * static_cast<float>(x)) * std::cos(0.07f * static_cast<float>(y))
               + 0.001f * static_cast<float>(z) - 0.5f * static_cast<float>(f);
    };
    // Bit patterns are given where numeric_limits has no name for the value: NaNs with payloads,
    // and 0x007fffff, the largest denormal. Both signs appear, since the sign bit must survive as
    // well.
    const std::vector<float> specialValues{std::numeric_limits<float>::quiet_NaN(),
                                           -std::numeric_limits<float>::quiet_NaN(),
                                           std::bit_cast<float>(std::uint32_t(0x7fa00001)), // signalling, payload
                                           std::bit_cast<float>(std::uint32_t(0xffc12345)),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity(),
                                           0.0f,
                                           -0.0f,
                                           std::numeric_limits<float>::denorm_min(),
                                           -std::numeric_limits<float>::denorm_min(),
                                           std::bit_cast<float>(std::uint32_t(0x007fffff)),
                                           std::numeric_limits<float>::max(),
                                           -std::numeric_limits<float>::max(),
                                           std::numeric_limits<float>::min()};
    for (std::size_t i = 0; i < count; ++i) {
        switch (pattern) {
        case Pattern::randomBits:
            result[i] = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
            break;
        case Pattern::smooth:
            result[i] = smoothAt(i);
            break;
        case Pattern::constant:
            result[i] = 1.337f;
            break;
        case Pattern::specials:
            // About one value in five is replaced by a special one; the rest keep the smooth
            // field, so the decoder has to recover after each interruption.
            result[i] = random() % 5 == 0 ? specialValues[random() % specialValues.size()] : smoothAt(i);
            break;
        case Pattern::steps:
            // Four levels 0.01 apart, each 37 values long: index 80 lies in plateau 2 and gives
            // 1.33 + 0.02. About one value in 200 uses 100 as its base instead.
            result[i] = static_cast<float>((i / 37) % 4) * 0.01f + (random() % 200 == 0 ? 100.f : 1.33f);
            break;
        case Pattern::noise:
            // Scales 0 to 65535 by 2^-20, so the noise stays below 1/16 and the values lie between
            // 1.33 and about 1.3925.
            result[i] = 1.33f + std::ldexp(static_cast<float>(random() % 65536), -20);
            break;
        }
    }
    return result;
}

struct Case
{
    Pattern pattern;
    ArrayDimensions dims;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    // Must list the names in the order of the Pattern enumerators; a new enumerator without an
    // entry here would index past the end. A finished name reads like "smooth_9x7x5x3".
    static const char* const names[] = {"randomBits", "smooth", "constant", "specials", "steps", "noise"};
    const ArrayDimensions& d = info.param.dims;
    return std::string(names[static_cast<int>(info.param.pattern)]) + "_" + std::to_string(d[0]) + "x"
           + std::to_string(d[1]) + "x" + std::to_string(d[2]) + "x" + std::to_string(d[3]);
}

std::vector<Case> cases()
{
    // Holds a single value, lines along each of the four axes, and two-, three- and
    // four-dimensional blocks. Extents of 1 in different places matter because a value's
    // neighbours are then missing in those directions. With six patterns these 14 shapes make 84
    // cases.
    const std::vector<ArrayDimensions> shapes{{1, 1, 1, 1},       {2, 1, 1, 1},    {7, 1, 1, 1},      {1, 9, 1, 1},
                                              {1, 1, 5, 1},       {1, 1, 1, 4},    {100000, 1, 1, 1}, {33, 17, 1, 1},
                                              {1, 300, 1, 2},     {16, 12, 10, 1}, {9, 7, 5, 3},      {64, 64, 64, 1},
                                              {1024, 1024, 1, 1}, {5, 1, 300, 1}};
    std::vector<Case> all;
    for (const Pattern pattern :
         {Pattern::randomBits, Pattern::smooth, Pattern::constant, Pattern::specials, Pattern::steps, Pattern::noise}) {
        for (const ArrayDimensions& dims : shapes)
            all.push_back({pattern, dims});
    }
    return all;
}

class FloatStreamDecoding : public ::testing::TestWithParam<Case>
{
};

// Encodes with fpzip, then decodes the same bytes twice: with fpzip for the reference and with
// decompressArray for the result under test.
TEST_P(FloatStreamDecoding, EveryFullPrecisionStreamDecodesToFpzipsBitsAndByteCount)
{
    const ArrayDimensions& dims = GetParam().dims;
    const std::vector<float> original = values(GetParam().pattern, dims);
    const Bytes bytes = encode(original, dims, 0);
    std::size_t referenceSize = 0;
    const std::vector<float> reference = referenceDecode(bytes, dims, referenceSize);
    // Stops here if fpzip itself did not consume its whole stream, as the comparisons below would
    // then prove nothing.
    ASSERT_EQ(referenceSize, bytes.size());
    std::size_t size = 0;
    const std::vector<float> decoded = decode(bytes, dims, size);
    EXPECT_EQ(size, referenceSize);
    EXPECT_TRUE(sameBits(decoded, reference)) << "first difference at " << firstDifference(decoded, reference);
    // Lossless: the reference gives back the very bits written, signalling NaNs included.
    EXPECT_TRUE(sameBits(reference, original));
}

INSTANTIATE_TEST_SUITE_P(PatternsAndShapes, FloatStreamDecoding, ::testing::ValuesIn(cases()), caseName);

TEST(FloatStreamDecodingPrecision, EveryPrecisionFpzipWritesDecodesToItsBits)
{
    // Streams this system does not write itself but compressArray accepts: the reader keeps them
    // readable. Wide precisions code bit lengths, narrow ones (8 bits or fewer) whole differences.
    for (const ArrayDimensions& dims : {ArrayDimensions{23, 11, 3, 2}, ArrayDimensions{300, 1, 1, 1}}) {
        for (const Pattern pattern : {Pattern::smooth, Pattern::randomBits, Pattern::specials}) {
            // The data does not depend on the precision, so it is made once and encoded 31 times.
            const std::vector<float> original = values(pattern, dims);
            for (int precision = 2; precision <= 32; ++precision) {
                SCOPED_TRACE(::testing::Message() << "precision " << precision << ", pattern "
                                                  << static_cast<int>(pattern) << ", " << dims[0]);
                const Bytes bytes = encode(original, dims, precision);
                std::size_t referenceSize = 0;
                const std::vector<float> reference = referenceDecode(bytes, dims, referenceSize);
                ASSERT_EQ(referenceSize, bytes.size());
                std::size_t size = 0;
                const std::vector<float> decoded = decode(bytes, dims, size);
                EXPECT_EQ(size, referenceSize);
                // Compared with fpzip's output and not with the original, because reduced
                // precisions drop bits and the original values do not come back.
                EXPECT_TRUE(sameBits(decoded, reference))
                    << "first difference at " << firstDifference(decoded, reference);
            }
        }
    }
}

/// A header-only stream of floats of the given precision.
Bytes headerOnly(int precision, int nx)
{
    Bytes bytes(64);
    FPZ* stream = fpzip_write_to_buffer(bytes.data(), bytes.size());
    stream->type = FPZIP_TYPE_FLOAT;
    stream->prec = precision;
    stream->nx = nx;
    stream->ny = stream->nz = stream->nf = 1;
    EXPECT_NE(fpzip_write_header(stream), 0);
    fpzip_write_close(stream);
    // Leaves 8 bytes behind the 24 of the header, so the input is not refused for being shorter
    // than a header.
    bytes.resize(32);
    return bytes;
}

// The dimensions can still be read from such a header; only decoding the values fails. A caller
// can therefore get as far as allocating the destination before the error appears.
TEST(FloatStreamDecodingPrecision, APrecisionFpzipCannotReadIsRefusedWithItsText)
{
    const std::string expected = std::string("Decompression failed: ") + fpzip_errstr[fpzipErrorBadPrecision];
    // 1 and 33 sit directly outside the range 2 to 32 that the previous test decodes.
    for (const int precision : {1, 33, 64, 127}) {
        SCOPED_TRACE(precision);
        const Bytes bytes = headerOnly(precision, 3);
        const zv::memory::UnmanagedConstArray<unsigned char, 1> input({bytes.size()}, bytes.data());
        EXPECT_EQ(zv::storage::compressedDimensions(input), (ArrayDimensions{3, 1, 1, 1}));
        std::vector<float> destination(3);
        zv::test::expectLoggedThrow<zv::RuntimeError>(
            [&] {
                zv::storage::decompressArray(input, destination.data(), {3, 1, 1, 1});
            },
            expected);
    }
}

// Turns each pair of digits into one byte, so "6670" gives 0x66 and 0x70. An odd last digit is
// dropped silently, and an empty string gives no bytes.
Bytes fromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

const std::string streamFailure = std::string("Decompression failed: ") + fpzip_errstr[fpzipErrorReadStream];

TEST(FloatStreamDecodingForged, AStreamThatMadeFpzipDivideByZeroFails)
{
    // Full length, valid header (3 x 2 floats), forged data: fpzip's range decoder divided by zero.
    const Bytes bytes =
        fromHex("66707929870ef0ff0002fd000001fe000000ff000000ff00f42c0d8c0001fe000000ff000000ff00f42c0d8c"
                "afaf7d8ae9a9b503e55fafaf7d8ae9a9b503e55f236284e400");
    // Guards the literal above: a digit lost in editing would shorten the stream and could cause
    // the same error for another reason.
    ASSERT_EQ(bytes.size(), 69u);
    const auto copy = exactCopy(bytes);
    const zv::memory::UnmanagedConstArray<unsigned char, 1> input({bytes.size()}, copy.get());
    // Reading the dimensions must succeed, which shows that the failure below comes from the data
    // and not from the header.
    const ArrayDimensions dims = zv::storage::compressedDimensions(input);
    EXPECT_EQ(dims, (ArrayDimensions{3, 2, 1, 1}));
    std::vector<float> destination(product(dims));
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { zv::storage::decompressArray(input, destination.data(), dims); }, streamFailure);
}

/// Decodes bytes as a caller would: the header's dimensions, then the values. Any failure must be
/// the reader's RuntimeError (messageOf lets any other exception through, failing the test).
void decodeAsACallerWould(const Bytes& bytes)
{
    const auto copy = exactCopy(bytes);
    const zv::memory::UnmanagedConstArray<unsigned char, 1> input({bytes.size()}, copy.get());
    // Assigned inside the lambda, and used only after the check that no exception was thrown.
    ArrayDimensions dims{};
    const std::string header =
        zv::test::messageOf<zv::RuntimeError>([&] { dims = zv::storage::compressedDimensions(input); });
    // messageOf answers "no exception" when the call returned normally. A refused header is an
    // acceptable end for a damaged stream, so there is nothing more to check.
    if (header != "no exception")
        return;
    // A damaged header may still be valid and claim up to 268435456 values, a gigabyte of floats.
    // Larger claims than 2^20 values, or 4 MiB, are skipped to keep the many rounds quick.
    if (product(dims) > (std::size_t(1) << 20))
        return;
    std::vector<float> destination(product(dims));
    std::size_t size = 0;
    const std::string message = zv::test::messageOf<zv::RuntimeError>(
        [&] { size = zv::storage::decompressArray(input, destination.data(), dims); });
    // Damage may go unnoticed, so success is allowed, but the decoder must not claim more bytes
    // than it was given. A failure must carry one of the three known message beginnings.
    if (message == "no exception")
        EXPECT_LE(size, bytes.size());
    else
        EXPECT_TRUE(message.starts_with("Decompression failed: ") || message.starts_with("Unexpected fpzip type")
                    || message.starts_with("Invalid fpzip dimensions"))
            << message;
}

TEST(FloatStreamDecodingForged, DamagedStreamsOfFullLengthFailOrDecodeButNeverReadOutside)
{
    // A fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(46);
    // Three streams at full precision and one at precision 6, which brings in the coding of whole
    // differences used at 8 bits or fewer.
    const std::vector<Bytes> streams{encode(values(Pattern::smooth, {40, 30, 1, 1}), {40, 30, 1, 1}, 0),
                                     encode(values(Pattern::randomBits, {500, 1, 1, 1}), {500, 1, 1, 1}, 0),
                                     encode(values(Pattern::specials, {9, 7, 5, 3}), {9, 7, 5, 3}, 0),
                                     encode(values(Pattern::smooth, {20, 20, 1, 1}), {20, 20, 1, 1}, 6)};
    for (const Bytes& stream : streams) {
        for (int round = 0; round < 500; ++round) {
            Bytes damaged = stream;
            // One to four bytes are overwritten. A new byte may equal the old one, so a round can
            // leave the stream intact.
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; ++i) {
                // Mostly the data; now and then the header too.
                const std::size_t from = random() % 8 == 0 ? 0 : 24;
                // Counts from the chosen start to the end of the stream: with 100 bytes and a
                // start of 24 the positions are 24 to 99. A start of 0 covers the whole stream, so
                // even then most hits land in the data.
                damaged[from + random() % (damaged.size() - from)] = static_cast<unsigned char>(random());
            }
            decodeAsACallerWould(damaged);
        }
    }
}

TEST(FloatStreamDecodingForged, RandomDataBehindAValidHeaderFailsOrDecodes)
{
    std::mt19937 random(49);
    const Bytes valid = encode(values(Pattern::smooth, {64, 48, 1, 1}), {64, 48, 1, 1}, 0);
    for (int round = 0; round < 300; ++round) {
        // Keeps only the 24 header bytes. They announce 64 x 48 = 3072 values, below the cap in
        // decodeAsACallerWould, so these rounds are not skipped for their size.
        Bytes forged(valid.begin(), valid.begin() + 24);
        // Total lengths run from 24 to 4023 bytes, so the data may be missing altogether or end
        // long before the last value.
        forged.resize(24 + random() % 4000);
        // Every third round uses nothing but 0xff, an extreme that random bytes would hardly
        // produce; the other rounds draw each byte anew.
        for (std::size_t i = 24; i < forged.size(); ++i)
            forged[i] = static_cast<unsigned char>(round % 3 == 0 ? 0xff : random());
        decodeAsACallerWould(forged);
    }
}

} // namespace
