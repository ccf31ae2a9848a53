/*
 * Packs a four-dimensional float array into an fpzip stream and unpacks it again. Writing uses the
 * fpzip library, while reading goes through FloatStreamDecoder, wrapped in a Reader that decodes
 * the header on construction. The type and dimensions can therefore be checked before a value
 * reaches the caller's memory. Both directions share one limit on dimensions, and decoder failures
 * leave as RuntimeError with fpzip's texts.
 */
#include "storage/utils/FloatArrayCompression.h"

#include "storage/LogAndThrow.h"
#include "FloatStreamDecoder.h"

#include <zvtools/Exception.h>

#include <fpzip.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace zv::storage {

namespace {

// fpzip's header is 24 bytes of range-coded fields.
constexpr std::size_t headerBytes = 24;

std::string fpzipText()
{
    // The code indexes fpzip's table of messages, so it is checked against the first and last
    // known codes before the lookup.
    const int code = static_cast<int>(fpzip_errno);
    if (code < fpzipSuccess || code > fpzipErrorInternal)
        return "unknown fpzip error " + std::to_string(code);
    return fpzip_errstr[code];
}

std::string listed(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d)
{
    return fmt::format("[{}, {}, {}, {}]", a, b, c, d);
}

/// Dimensions that a reader may allocate for: all positive, their product within the cap.
bool acceptable(const std::array<std::int64_t, 4>& dims)
{
    std::size_t product = 1;
    for (const std::int64_t extent : dims) {
        // Both factors are within the cap before each multiplication, so the product cannot exceed
        // the cap squared, which has to fit in std::size_t.
        if (extent <= 0 || static_cast<std::size_t>(extent) > maxCompressedValues)
            return false;
        product *= static_cast<std::size_t>(extent);
        if (product > maxCompressedValues)
            return false;
    }
    return true;
}

void refuseUnlessAcceptable(const std::array<std::int64_t, 4>& dims)
{
    if (!acceptable(dims))
        logAndThrow<RuntimeError>(ZV_HERE, "Invalid fpzip dimensions " + listed(dims[0], dims[1], dims[2], dims[3])
                                               + ": each must be positive and their product at most "
                                               + std::to_string(maxCompressedValues));
}

std::string faultText(FloatStreamDecoder::Fault fault)
{
    // There is no default case, so a compiler can warn when a new Fault is not handled. The return
    // after the switch serves values outside the enumeration.
    switch (fault) {
    case FloatStreamDecoder::Fault::truncated:
    case FloatStreamDecoder::Fault::inconsistent:
        return fpzip_errstr[fpzipErrorReadStream];
    case FloatStreamDecoder::Fault::notAStream:
        return fpzip_errstr[fpzipErrorBadFormat];
    case FloatStreamDecoder::Fault::unsupportedVersion:
        return fpzip_errstr[fpzipErrorBadVersion];
    case FloatStreamDecoder::Fault::unsupportedPrecision:
        return fpzip_errstr[fpzipErrorBadPrecision];
    }
    return fpzip_errstr[fpzipErrorInternal];
}

/// The header of the input, read by our own decoder (fpzip's reader is not safe on forged
/// streams), which is left ready to decode the values.
class Reader
{
public:
    // The decoder keeps pointers into the input, so the input's memory must outlive the Reader.
    explicit Reader(const memory::ConstArray<unsigned char, 1>& input) : m_decoder(input.data(), input.count())
    {
        if (input.count() < headerBytes)
            logAndThrow<RuntimeError>(ZV_HERE, "Could not read fpzip header: "
                                                   + std::string(fpzip_errstr[fpzipErrorReadStream]));
        try {
            m_header = m_decoder.readHeader();
        } catch (const FloatStreamDecoder::Failure& failure) {
            // Bytes that decode to no header at all are no stream.
            const auto fault = failure.fault == FloatStreamDecoder::Fault::inconsistent
                                   ? FloatStreamDecoder::Fault::notAStream
                                   : failure.fault;
            logAndThrow<RuntimeError>(ZV_HERE, "Could not read fpzip header: " + faultText(fault));
        }
    }

    const FloatStreamDecoder::Header& header() const { return m_header; }
    const std::array<std::int64_t, 4>& dims() const { return m_header.dims; }

    /// The values into destination; the byte count of the stream.
    std::size_t read(float* destination)
    {
        try {
            // Decoding continues from where readHeader stopped, so read works once per Reader.
            // After a failure, the values decoded up to then remain in destination.
            m_decoder.readValues(m_header, destination);
        } catch (const FloatStreamDecoder::Failure& failure) {
            logAndThrow<RuntimeError>(ZV_HERE, "Decompression failed: " + faultText(failure.fault));
        }
        // Counted from the first byte of the input, header included.
        return m_decoder.bytesRead();
    }

private:
    FloatStreamDecoder m_decoder;
    FloatStreamDecoder::Header m_header;
};

} // namespace

std::size_t compressArray(const float* values, const ArrayDimensions& dims, memory::Array<unsigned char, 1>& output,
                          int precision)
{
    // An extent too large for a signed 64-bit number turns negative in the cast and is refused as
    // well.
    refuseUnlessAcceptable({static_cast<std::int64_t>(dims[0]), static_cast<std::int64_t>(dims[1]),
                            static_cast<std::int64_t>(dims[2]), static_cast<std::int64_t>(dims[3])});

    // The caller sizes output beforehand: its count is the room the stream has, and it is not
    // resized here.
    FPZ* stream = fpzip_write_to_buffer(output.data(), output.count());
    stream->type = FPZIP_TYPE_FLOAT;
    // 0 keeps all 32 bits. Reading accepts 0 and 2 to 32; readValues refuses other precisions.
    stream->prec = precision;
    // fpzip holds extents as int, so these casts keep the value only as long as
    // maxCompressedValues fits in an int.
    stream->nx = static_cast<int>(dims[0]);
    stream->ny = static_cast<int>(dims[1]);
    stream->nz = static_cast<int>(dims[2]);
    stream->nf = static_cast<int>(dims[3]);
    if (!fpzip_write_header(stream)) {
        // logAndThrow leaves the function, so the stream has to be closed first or it would leak.
        fpzip_write_close(stream);
        logAndThrow<RuntimeError>(ZV_HERE, "Could not write fpzip header: " + fpzipText());
    }
    const std::size_t bytes = fpzip_write(stream, values);
    // Closed before the result is checked, so that the stream is freed on failure too.
    fpzip_write_close(stream);
    if (bytes == 0)
        logAndThrow<RuntimeError>(ZV_HERE, "Compression failed: " + fpzipText());
    // The stream fills only this many bytes at the front of output; the rest is not part of it.
    return bytes;
}

std::size_t decompressArray(const memory::ConstArray<unsigned char, 1>& input, float* destination,
                            const ArrayDimensions& dims)
{
    Reader reader(input);
    // readValues would refuse doubles too, but as a precision fault; checking here names the type
    // in the message.
    if (reader.header().type != FPZIP_TYPE_FLOAT)
        logAndThrow<RuntimeError>(ZV_HERE, "Unexpected fpzip type " + std::to_string(reader.header().type));
    const std::array<std::int64_t, 4> stored = reader.dims();
    // The stream stores 32 bits per extent and the decoder sign-extends them, so the expected
    // extents are cut the same way before comparing: 5 stays 5, while 3000000000 becomes
    // -1294967296.
    const auto low32 = [](std::size_t value) { return static_cast<std::int64_t>(static_cast<std::int32_t>(value)); };
    for (std::size_t i = 0; i < 4; ++i) {
        if (stored[i] != low32(dims[i]))
            logAndThrow<RuntimeError>(
                ZV_HERE, "Incompatible dimensions " + listed(stored[0], stored[1], stored[2], stored[3]) + " / "
                             + fmt::format("[{}, {}, {}, {}]", dims[0], dims[1], dims[2], dims[3]));
    }
    // Matching the caller's dimensions is not enough: zero, negative or huge extents can match
    // too. This must come before read, whose work grows with the product.
    refuseUnlessAcceptable(stored);
    // destination needs room for the product of dims, as read is not told its size.
    return reader.read(destination);
}

ArrayDimensions compressedDimensions(const memory::ConstArray<unsigned char, 1>& input)
{
    // The array is copied, because the temporary Reader that dims() refers into is gone after this
    // statement.
    const std::array<std::int64_t, 4> stored = Reader(input).dims();
    refuseUnlessAcceptable(stored);
    return {static_cast<std::size_t>(stored[0]), static_cast<std::size_t>(stored[1]),
            static_cast<std::size_t>(stored[2]), static_cast<std::size_t>(stored[3])};
}

} // namespace zv::storage
