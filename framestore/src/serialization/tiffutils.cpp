#include "framestore/serialization/tiffutils.h"

#include "tiffErrors.h"

#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>

namespace tiffutils {

namespace detail {

using zv::framedata::logAndThrow;

// libtiff reports on the thread of the failing call, so the last message of this thread
// belongs to the call that has just returned.
thread_local std::string t_lastError;

std::string takeLastError()
{
    return std::exchange(t_lastError, std::string());
}

void clearLastError()
{
    t_lastError.clear();
}

std::string recordError(const char* module, const char* format, va_list args)
{
    char text[1024];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    std::string joined = module ? std::string(module) + " " + text : std::string(text);
    zv::logger::getLogger("FrameStore")->error("{}:{} Tiff error: {}", ZV_HERE, joined);
    t_lastError = joined;
    return joined;
}

[[noreturn]] void failWrite()
{
    logAndThrow<zv::RuntimeError>(ZV_HERE, WRITE_ERROR_MESSAGE);
}

[[noreturn]] void failRead(std::string message)
{
    if (message.empty())
        message = "Could not read TIFF data.";
    logAndThrow<zv::RuntimeError>(ZV_HERE, message);
}

} // namespace detail

using detail::clearLastError;
using detail::failRead;
using detail::failWrite;
using detail::recordError;
using detail::takeLastError;

namespace {

using zv::framedata::logAndThrow;

// For handles opened elsewhere (files on disk): record, never throw through libtiff.
void processWideErrorHandler(const char* module, const char* format, va_list args)
{
    recordError(module, format, args);
}

TIFFExtendProc g_previousExtender = nullptr;

void extendTags(TIFF* tif)
{
    static TIFFFieldInfo minMaxField[] = {
        {MIN_MAX_TAG, 2, 2, TIFF_FLOAT, FIELD_CUSTOM, 1, 0, const_cast<char*>("QuorbelPrivateTagMinMax")}};
    TIFFMergeFieldInfo(tif, minMaxField, 1);
    if (g_previousExtender)
        g_previousExtender(tif);
}

// Installed while the library loads, before any thread can open a handle.
const struct Installer
{
    Installer() { installTiffHandlers(); }
} installer;

template <typename V>
void setField(TIFF* tif, ttag_t tag, V value)
{
    clearLastError();
    if (!TIFFSetField(tif, tag, value))
        failWrite();
}

template <typename T>
struct Samples;

#define ZV_TIFF_SAMPLES(T, FORMAT, PER_PIXEL, BITS, PHOTOMETRIC)                                                       \
    template <>                                                                                                        \
    struct Samples<T>                                                                                                  \
    {                                                                                                                  \
        static constexpr std::uint16_t format = FORMAT, perPixel = PER_PIXEL, bits = BITS, photometric = PHOTOMETRIC;  \
    }

ZV_TIFF_SAMPLES(unsigned char, SAMPLEFORMAT_UINT, 1, 8, PHOTOMETRIC_MINISBLACK);
ZV_TIFF_SAMPLES(unsigned short, SAMPLEFORMAT_UINT, 1, 16, PHOTOMETRIC_MINISBLACK);
ZV_TIFF_SAMPLES(unsigned int, SAMPLEFORMAT_UINT, 4, 8, PHOTOMETRIC_RGB);
ZV_TIFF_SAMPLES(float, SAMPLEFORMAT_IEEEFP, 1, 32, PHOTOMETRIC_MINISBLACK);
ZV_TIFF_SAMPLES(float2, SAMPLEFORMAT_COMPLEXIEEEFP, 1, 64, PHOTOMETRIC_MINISBLACK);
ZV_TIFF_SAMPLES(std::complex<unsigned char>, SAMPLEFORMAT_COMPLEXINT, 1, 16, PHOTOMETRIC_MINISBLACK);
ZV_TIFF_SAMPLES(std::complex<unsigned short>, SAMPLEFORMAT_COMPLEXINT, 1, 32, PHOTOMETRIC_MINISBLACK);

#undef ZV_TIFF_SAMPLES

struct SampleTags
{
    std::uint16_t format = 1;
    std::uint16_t perPixel = 1;
    std::uint16_t bits = 1;
};

SampleTags readSampleTags(TIFF* tif)
{
    SampleTags tags;
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &tags.format);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &tags.perPixel);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &tags.bits);
    return tags;
}

std::atomic<bool> g_sampleFormatWarned{false};

template <typename T>
void writeImage(TIFF* tif, const T* data, int rows, int columns, Compression compression, bool flip)
{
    if (compression != Compression::None && compression != Compression::Jpeg)
        logAndThrow<zv::LogicError>(ZV_HERE, "Unsupported TIFF compression "
                                                 + std::to_string(static_cast<std::int32_t>(compression)));
    setField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(columns));
    setField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rows));
    setTiffSampleFormat<T>(tif);
    setField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    setField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (compression == Compression::Jpeg) {
        setField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        setField(tif, TIFFTAG_JPEGQUALITY, 98);
    } else {
        setField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    }
    setField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, static_cast<std::uint32_t>(columns)));

    // One attempt only: after libtiff has reported an error the handle is unusable (writing
    // on it again can crash inside libtiff), so a retry must start from a new handle.
    const std::size_t rowBytes = static_cast<std::size_t>(columns) * sizeof(T);
    clearLastError();
    // libtiff answers 0 for a size it could not compute (a page of no column among them), after
    // reporting the error on the handle: there is no row to write then.
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0)
        failWrite();
    // libtiff may encode in place, so rows go through a buffer of our own.
    std::vector<unsigned char> buffer(std::max(static_cast<std::size_t>(scanline), rowBytes));
    for (int i = 0; i < rows; ++i) {
        const int row = flip ? rows - 1 - i : i;
        std::memcpy(buffer.data(), data + static_cast<std::size_t>(row) * columns, rowBytes);
        if (TIFFWriteScanline(tif, buffer.data(), static_cast<std::uint32_t>(i), 0) < 0)
            failWrite();
    }
    if (!TIFFWriteDirectory(tif))
        failWrite();
}

/// The largest ratio of decoded to stored bytes a strip of the current directory can have.
/// Uncompressed strips hold their bytes; for codecs the bound is the format's own (PackBits:
/// 128 bytes from 2, LZW: about 1360 from constant data, Deflate: 1032), JPEG's is generous
/// (a block of 64 samples needs a few bits), and codecs this software never writes get a wide one.
std::uint64_t largestRatio(TIFF* tif)
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_LZW:
        return 1400;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1040;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 2048;
    default:
        return 4096;
    }
}

/// Bytes of the file the strips (or tiles) of the current directory point at, counting only
/// what lies inside the file; stops counting once needed bytes are found.
std::uint64_t stripBytesInFile(TIFF* tif, std::uint64_t needed)
{
    const std::uint64_t fileSize = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
    const std::uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t found = 0;
    for (std::uint32_t i = 0; i < striles && found < needed; ++i) {
        const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
        if (offset < fileSize)
            found += std::min<std::uint64_t>(TIFFGetStrileByteCount(tif, i), fileSize - offset);
    }
    return found;
}

/// Bytes of T the current directory claims, refused when more than MAX_FRAME_BYTES or more than
/// its strips can decode to.
std::uint64_t checkedPageBytes(TIFF* tif, std::uint32_t rows, std::uint32_t columns, std::size_t elementSize)
{
    const std::uint64_t elements = static_cast<std::uint64_t>(rows) * columns; // both below 2^31
    if (elements > MAX_FRAME_BYTES / elementSize)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image size in TIFF file exceeds the frame size limit.");
    const std::uint64_t bytes = elements * elementSize;
    const std::uint64_t ratio = largestRatio(tif);
    if (stripBytesInFile(tif, (bytes + ratio - 1) / ratio) * ratio < bytes)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image size in TIFF file is larger than its data.");
    return bytes;
}

/// {rows, columns} of the current directory, once its samples are known to be T's and its size
/// is one the file can hold.
template <typename T>
std::pair<int, int> pageSize(TIFF* tif)
{
    testTiffSampleFormat<T>(tif);
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &columns);
    if (rows > static_cast<std::uint32_t>(INT_MAX) || columns > static_cast<std::uint32_t>(INT_MAX))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image size in TIFF file is not supported.");
    // Rows are read straight into the result: libtiff's row must be exactly one row of T.
    if (rows > 0 && columns > 0 && TIFFScanlineSize64(tif) != static_cast<std::uint64_t>(columns) * sizeof(T))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image layout in TIFF file does not match its sample format.");
    checkedPageBytes(tif, rows, columns, sizeof(T));
    return {static_cast<int>(rows), static_cast<int>(columns)};
}

/// Whether the current directory, up to its link to the next one, lies inside the file. libtiff
/// reads a link that the end of the file cuts off as "no next directory".
bool directoryInFile(TIFF* tif)
{
    const bool big = TIFFIsBigTIFF(tif);
    const std::uint64_t countBytes = big ? 8 : 2;
    const std::uint64_t entryBytes = big ? 20 : 12;
    const std::uint64_t linkBytes = big ? 8 : 4;
    const std::uint64_t offset = TIFFCurrentDirOffset(tif);
    thandle_t client = TIFFClientdata(tif);
    const std::uint64_t fileSize = TIFFGetSizeProc(tif)(client);
    unsigned char raw[8] = {};
    // libtiff seeks before each of its reads, so this read moves nothing it relies on.
    if (offset > fileSize || fileSize - offset < countBytes || TIFFGetSeekProc(tif)(client, offset, SEEK_SET) != offset
        || TIFFGetReadProc(tif)(client, raw, static_cast<tmsize_t>(countBytes)) != static_cast<tmsize_t>(countBytes))
        return false;
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < countBytes; ++i)
        count |= static_cast<std::uint64_t>(raw[TIFFIsBigEndian(tif) ? countBytes - 1 - i : i]) << (8 * i);
    return count <= (fileSize - offset - countBytes) / entryBytes
           && fileSize - offset - countBytes - count * entryBytes >= linkBytes;
}

template <typename T>
void readRows(TIFF* tif, T* destination, int rows, int columns, bool flip)
{
    for (int i = 0; i < rows; ++i) {
        const int row = flip ? rows - 1 - i : i;
        clearLastError();
        if (TIFFReadScanline(tif, destination + static_cast<std::size_t>(row) * columns, static_cast<std::uint32_t>(i),
                             0)
            < 0)
            failRead(takeLastError());
    }
}

} // namespace

void installTiffHandlers()
{
    // libtiff keeps one error handler and one extender chain per process. The extender is
    // chained once; the handler is put back whenever another library has replaced it, loudly,
    // since its errors would otherwise vanish or escape as exceptions through C code.
    static std::mutex mutex;
    static bool extended = false;
    const std::lock_guard lock(mutex);
    const TIFFErrorHandler previous = TIFFSetErrorHandler(processWideErrorHandler);
    if (!extended) {
        extended = true;
        g_previousExtender = TIFFSetTagExtender(extendTags);
    } else if (previous != processWideErrorHandler) {
        zv::logger::getLogger("FrameStore")
            ->error("{}:{} libtiff's error handler had been replaced by another library; restored", ZV_HERE);
    }
}

// ---------------------------------------------------------------------------------------------

template <typename T>
void setTiffSampleFormat(TIFF* tif)
{
    setField(tif, TIFFTAG_SAMPLEFORMAT, Samples<T>::format);
    setField(tif, TIFFTAG_SAMPLESPERPIXEL, Samples<T>::perPixel);
    setField(tif, TIFFTAG_BITSPERSAMPLE, Samples<T>::bits);
    setField(tif, TIFFTAG_PHOTOMETRIC, Samples<T>::photometric);
}

template <>
void setTiffSampleFormat<double>(TIFF*)
{
    logAndThrow<zv::LogicError>(ZV_HERE, "Unavailable");
}

template <>
void testTiffSampleFormat<unsigned char>(TIFF* tif)
{
    const SampleTags tags = readSampleTags(tif);
    if (tags.bits != 8)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image format in TIFF file is not unsigned char ("
                                                   + std::to_string(tags.format) + ").");
    if (tags.format != SAMPLEFORMAT_UINT && !g_sampleFormatWarned.exchange(true))
        zv::logger::getLogger("FrameStore")
            ->warn("{}:{} Warning, the Tiff tag \"SAMPLEFORMAT\" does not match \"UINT\". However some programs "
                   "don't set this field appropriately (imagej).",
                   ZV_HERE);
}

template <>
void testTiffSampleFormat<unsigned short>(TIFF* tif)
{
    const SampleTags tags = readSampleTags(tif);
    if (tags.format != SAMPLEFORMAT_UINT || tags.bits != 16)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image format in TIFF file is not unsigned short.");
}

template <>
void testTiffSampleFormat<unsigned int>(TIFF* tif)
{
    const SampleTags tags = readSampleTags(tif);
    if (tags.format != SAMPLEFORMAT_UINT || tags.bits != 8 || tags.perPixel != 4)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image format in TIFF file is not four 8-bit samples per pixel.");
}

template <>
void testTiffSampleFormat<float>(TIFF* tif)
{
    const SampleTags tags = readSampleTags(tif);
    if (tags.format != SAMPLEFORMAT_IEEEFP || tags.bits != 32)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image format in TIFF file is not single precision floating point.");
}

template <>
void testTiffSampleFormat<float2>(TIFF* tif)
{
    const SampleTags tags = readSampleTags(tif);
    if (tags.format != SAMPLEFORMAT_COMPLEXIEEEFP || tags.bits != 64)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image format in TIFF file is not single precision floating point.");
}

template <>
void testTiffSampleFormat<std::complex<unsigned char>>(TIFF* tif)
{
    const SampleTags tags = readSampleTags(tif);
    if (tags.format != SAMPLEFORMAT_COMPLEXINT || tags.bits != 16)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image format in TIFF file is not complex 8-bit integer.");
}

template <>
void testTiffSampleFormat<std::complex<unsigned short>>(TIFF* tif)
{
    const SampleTags tags = readSampleTags(tif);
    if (tags.format != SAMPLEFORMAT_COMPLEXINT || tags.bits != 32)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Image format in TIFF file is not complex 16-bit integer.");
}

template <>
void testTiffSampleFormat<double>(TIFF*)
{
    logAndThrow<zv::LogicError>(ZV_HERE, "Unavailable");
}

template <typename T, std::size_t N>
void put<T, N>::operator()(TIFF* tif, const T* data, const std::array<int, N>& dims, Compression compression,
                           bool flip) const
{
    static_assert(N == 2 || N == 3);
    if constexpr (N == 2) {
        writeImage(tif, data, dims[0], dims[1], compression, flip);
    } else {
        const std::size_t planeSize = static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]);
        for (int plane = 0; plane < dims[0]; ++plane)
            writeImage(tif, data + plane * planeSize, dims[1], dims[2], compression, flip);
    }
}

template <typename T, std::size_t N>
std::tuple<T*, std::array<int, N>> get<T, N>::operator()(TIFF* tif, bool flip) const
{
    static_assert(N == 2 || N == 3);
    const auto [rows, columns] = pageSize<T>(tif);
    const std::size_t planeSize = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    if constexpr (N == 2) {
        std::unique_ptr<T[]> result(new T[planeSize]);
        readRows(tif, result.get(), rows, columns, flip);
        return {result.release(), std::array<int, 2>{rows, columns}};
    } else {
        // Walk the pages once to check them and learn their number, so that the planes are
        // read straight into one array. Pages may share strips: together they must fit in the
        // file too.
        const tdir_t first = TIFFCurrentDirectory(tif);
        const std::uint64_t pageBytes = static_cast<std::uint64_t>(planeSize) * sizeof(T);
        const std::uint64_t fileSize = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
        std::uint64_t ratio = largestRatio(tif);
        std::uint64_t total = pageBytes;
        int planes = 1;
        for (;;) {
            // The chain ends where a directory points nowhere. libtiff also answers "no more" for
            // an offset past the end of a file cut short, without a word: that is a damaged stack,
            // never a shorter one.
            if (TIFFLastDirectory(tif)) {
                if (!directoryInFile(tif))
                    failRead("TIFF directory " + std::to_string(planes) + " is cut short.");
                break;
            }
            clearLastError();
            if (!TIFFReadDirectory(tif)) {
                std::string error = takeLastError();
                failRead(error.empty() ? "TIFF directory " + std::to_string(planes + 1) + " cannot be read."
                                       : std::move(error));
            }
            if (pageSize<T>(tif) != std::pair<int, int>{rows, columns})
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Stack images stored in TIFF have variable size.");
            if (planes == INT_MAX)
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Image size in TIFF file is not supported.");
            ++planes;
            total += pageBytes;
            ratio = std::max(ratio, largestRatio(tif));
            if (total > MAX_FRAME_BYTES)
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Image size in TIFF file exceeds the frame size limit.");
            if (total / ratio > fileSize)
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Image size in TIFF file is larger than its data.");
        }
        std::unique_ptr<T[]> result(new T[static_cast<std::size_t>(planes) * planeSize]);
        clearLastError();
        if (!TIFFSetDirectory(tif, first))
            failRead(takeLastError());
        for (int plane = 0; plane < planes; ++plane) {
            if (plane > 0) {
                clearLastError();
                if (!TIFFReadDirectory(tif))
                    failRead(takeLastError());
            }
            readRows(tif, result.get() + plane * planeSize, rows, columns, flip);
        }
        return {result.release(), std::array<int, 3>{planes, rows, columns}};
    }
}

std::vector<float> privateQuorbelMinMaxTag(TIFF* tif)
{
    float* values = nullptr;
    if (!TIFFGetField(tif, MIN_MAX_TAG, &values) || !values)
        logAndThrow<zv::framedata::CorruptFile>(ZV_HERE, "Could not read floating point min-max from TIFF file.");
    return {values[0], values[1]};
}

void setPrivateQuorbelMinMaxTag(TIFF* tif, const std::vector<float>& minMax)
{
    clearLastError();
    if (minMax.size() < 2 || !TIFFSetField(tif, MIN_MAX_TAG, minMax.data()))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Could not write file description in TIFF");
}

void writeWithRetry(const std::function<void()>& attempt, int attempts, std::chrono::milliseconds delay,
                    const zv::DelayProvider& delayProvider)
{
    for (int done = 1;; ++done) {
        try {
            attempt();
            return;
        } catch (const std::exception&) {
            zv::logger::getLogger("FrameStore")
                ->error("{}:{} An IO error occured while writing a tiff file. Retrying...", ZV_HERE);
            delayProvider.delay(delay);
            if (done >= attempts)
                throw;
        }
    }
}

void close(TIFF* tif)
{
    TIFFClose(tif);
}

bool flush(TIFF* tif)
{
    clearLastError();
    return TIFFFlush(tif) != 0;
}

#define ZV_TIFF_INSTANCES(T)                                                                                           \
    template void setTiffSampleFormat<T>(TIFF*);                                                                       \
    template struct put<T, 2>;                                                                                         \
    template struct put<T, 3>;                                                                                         \
    template struct get<T, 2>;                                                                                         \
    template struct get<T, 3>;

ZV_TIFF_INSTANCES(unsigned char)
ZV_TIFF_INSTANCES(unsigned short)
ZV_TIFF_INSTANCES(unsigned int)
ZV_TIFF_INSTANCES(float)
ZV_TIFF_INSTANCES(float2)
ZV_TIFF_INSTANCES(std::complex<unsigned char>)
ZV_TIFF_INSTANCES(std::complex<unsigned short>)

#undef ZV_TIFF_INSTANCES

} // namespace tiffutils
