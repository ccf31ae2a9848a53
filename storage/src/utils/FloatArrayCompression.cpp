#include "storage/utils/FloatArrayCompression.h"

#include "storage/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <fpzip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/types.h>

namespace zv::storage {

namespace {

// fpzip's header is 24 bytes of range-coded fields.
constexpr std::size_t headerBytes = 24;

std::string fpzipText()
{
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

/// Thrown by the input stream when the decoder asks for a byte past the input.
struct PastTheEnd
{
};

/// The input bytes as a stdio stream that fpzip's reader pulls from in blocks. fpzip's buffer
/// reader takes no length and runs on past the end of a truncated stream, and its file reader
/// goes on with a stale byte after the end: a range decoder out of step with its encoder then
/// indexes fpzip's model tables out of bounds. This stream ends the decoding instead: when the
/// decoder asks for a block after the last byte was handed over, the read throws, which
/// fpzip_read turns into its internal error (the header reader lets it through to us). The decoder
/// thus only ever decodes the encoder's bytes.
class InputStream
{
public:
    explicit InputStream(const memory::ConstArray<unsigned char, 1>& input)
        : m_data(input.data()), m_size(input.count())
    {
        cookie_io_functions_t functions{};
        functions.read = &InputStream::read;
        m_file = fopencookie(this, "r", functions);
        // A buffer no larger than fpzip's blocks: each block is read straight into fpzip's own.
        if (m_file)
            std::setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
    }
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    ~InputStream()
    {
        if (m_file)
            std::fclose(m_file);
    }

    FILE* file() const { return m_file; }

private:
    static ssize_t read(void* cookie, char* buffer, std::size_t size)
    {
        auto* self = static_cast<InputStream*>(cookie);
        if (self->m_offset == self->m_size) {
            // stdio asks again after a short read to fill the same block: that one ends at EOF.
            // A request after a full block or after that EOF is the decoder's, past the input.
            if (!self->m_lastShort)
                throw PastTheEnd{};
            self->m_lastShort = false;
            return -1;
        }
        const std::size_t count = std::min(size, self->m_size - self->m_offset);
        std::memcpy(buffer, self->m_data + self->m_offset, count);
        self->m_offset += count;
        self->m_lastShort = count < size;
        return static_cast<ssize_t>(count);
    }

    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
    bool m_lastShort = false;
    std::array<char, 4096> m_buffer{};
    FILE* m_file = nullptr;
};

/// An fpzip reader over the input whose header has been read; closed on destruction.
class Reader
{
public:
    explicit Reader(const memory::ConstArray<unsigned char, 1>& input) : m_input(input)
    {
        if (input.count() < headerBytes) {
            fpzip_errno = fpzipErrorReadStream;
            logAndThrow<RuntimeError>(ZV_HERE, "Could not read fpzip header: " + fpzipText());
        }
        if (!m_input.file())
            logAndThrow<RuntimeError>(ZV_HERE, "Could not read fpzip header: cannot open the input");
        m_stream = fpzip_read_from_file(m_input.file());
        bool read = false;
        try {
            read = fpzip_read_header(m_stream) != 0;
        } catch (const PastTheEnd&) {
            fpzip_errno = fpzipErrorReadStream;
        }
        if (!read) {
            fpzip_read_close(m_stream);
            logAndThrow<RuntimeError>(ZV_HERE, "Could not read fpzip header: " + fpzipText());
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { fpzip_read_close(m_stream); }

    FPZ& header() const { return *m_stream; }
    std::array<std::int64_t, 4> dims() const { return {m_stream->nx, m_stream->ny, m_stream->nz, m_stream->nf}; }

private:
    InputStream m_input;
    FPZ* m_stream = nullptr;
};

} // namespace

std::size_t compressArray(const float* values, const ArrayDimensions& dims, memory::Array<unsigned char, 1>& output,
                          int precision)
{
    refuseUnlessAcceptable({static_cast<std::int64_t>(dims[0]), static_cast<std::int64_t>(dims[1]),
                            static_cast<std::int64_t>(dims[2]), static_cast<std::int64_t>(dims[3])});

    FPZ* stream = fpzip_write_to_buffer(output.data(), output.count());
    stream->type = FPZIP_TYPE_FLOAT;
    stream->prec = precision;
    stream->nx = static_cast<int>(dims[0]);
    stream->ny = static_cast<int>(dims[1]);
    stream->nz = static_cast<int>(dims[2]);
    stream->nf = static_cast<int>(dims[3]);
    if (!fpzip_write_header(stream)) {
        fpzip_write_close(stream);
        logAndThrow<RuntimeError>(ZV_HERE, "Could not write fpzip header: " + fpzipText());
    }
    const std::size_t bytes = fpzip_write(stream, values);
    fpzip_write_close(stream);
    if (bytes == 0)
        logAndThrow<RuntimeError>(ZV_HERE, "Compression failed: " + fpzipText());
    return bytes;
}

std::size_t decompressArray(const memory::ConstArray<unsigned char, 1>& input, float* destination,
                            const ArrayDimensions& dims)
{
    const Reader reader(input);
    if (reader.header().type != FPZIP_TYPE_FLOAT)
        logAndThrow<RuntimeError>(ZV_HERE, "Unexpected fpzip type " + std::to_string(reader.header().type));
    const std::array<std::int64_t, 4> stored = reader.dims();
    const auto low32 = [](std::size_t value) { return static_cast<std::int64_t>(static_cast<std::int32_t>(value)); };
    for (std::size_t i = 0; i < 4; ++i) {
        if (stored[i] != low32(dims[i]))
            logAndThrow<RuntimeError>(
                ZV_HERE, "Incompatible dimensions " + listed(stored[0], stored[1], stored[2], stored[3]) + " / "
                             + fmt::format("[{}, {}, {}, {}]", dims[0], dims[1], dims[2], dims[3]));
    }
    refuseUnlessAcceptable(stored);

    // A truncated stream ends in fpzip's internal error: the read past the input was refused.
    const std::size_t bytes = fpzip_read(&reader.header(), destination);
    if (bytes == 0)
        logAndThrow<RuntimeError>(ZV_HERE, "Decompression failed: " + fpzipText());
    return bytes;
}

ArrayDimensions compressedDimensions(const memory::ConstArray<unsigned char, 1>& input)
{
    const std::array<std::int64_t, 4> stored = Reader(input).dims();
    refuseUnlessAcceptable(stored);
    return {static_cast<std::size_t>(stored[0]), static_cast<std::size_t>(stored[1]),
            static_cast<std::size_t>(stored[2]), static_cast<std::size_t>(stored[3])};
}

} // namespace zv::storage
