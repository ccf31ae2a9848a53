// The frame writers of the export: one frame's data turned into files (raw, TIFF, PNG) through
// the atomic file replace, with the quantisation kernels that bring refractive indices to 8 and
// 16 bits and the fluorescence mix. They read the writer state alone, so that an engine of the
// writers alone serves the tests and the benchmark.

#include "ExportProcess_p.h"

#include "export_core/LogAndThrow.h"

#include <foundation/AtomicFile.h>
#include <foundation/CpuClones.h>
#include <framestore/serialization/SerializeTiff.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv::export_core {

namespace {

/// Below this many elements a quantisation stays on the calling thread.
constexpr std::ptrdiff_t PARALLEL_FROM = 1 << 16;

template <typename T>
[[gnu::always_inline]] inline void quantizeBlock(const float* in, T* out, std::ptrdiff_t n, float lo, float hi)
{
    constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
    const float range = hi - lo;
    const bool ascending = range > 0.0f;
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // A NaN fails every comparison, so it passes both clamps unchanged and ends as 0.
        float x = in[i] > hi ? hi : in[i];
        x = x < lo ? lo : x;
        float q = (x - lo) * top / range;
        // The division can miss the top by one step (the product rounded down), so the top of
        // the range is set exactly.
        q = ((x >= hi) & ascending) ? top : q;
        q = q > top ? top : q;
        q = q >= 0.0f ? q : 0.0f;
        out[i] = static_cast<T>(static_cast<int>(q));
    }
}

// The quantisation kernels also get an AVX2 version (eight divisions and one pack per
// instruction).
ZV_CLONES_AVX2 void quantizeBlock8(const float* in, std::uint8_t* out, std::ptrdiff_t n, float lo, float hi)
{
    quantizeBlock(in, out, n, lo, hi);
}

ZV_CLONES_AVX2 void quantizeBlock16(const float* in, std::uint16_t* out, std::ptrdiff_t n, float lo, float hi)
{
    quantizeBlock(in, out, n, lo, hi);
}

void quantizeBlockOf(const float* in, std::uint8_t* out, std::ptrdiff_t n, float lo, float hi)
{
    quantizeBlock8(in, out, n, lo, hi);
}

void quantizeBlockOf(const float* in, std::uint16_t* out, std::ptrdiff_t n, float lo, float hi)
{
    quantizeBlock16(in, out, n, lo, hi);
}

/// The values are quantised in blocks that the threads take as they come free, so that a thread
/// the system holds back on a busy machine delays one block, not a whole share.
template <typename T>
void quantize(const float* in, T* out, std::size_t count, double riMin, double riMax)
{
    const float lo = static_cast<float>(riMin);
    const float hi = static_cast<float>(riMax);
    const auto n = static_cast<std::ptrdiff_t>(count);
    const std::ptrdiff_t blocks = (n + PARALLEL_FROM - 1) / PARALLEL_FROM;
#pragma omp parallel for schedule(dynamic, 1) if (blocks > 1)
    for (std::ptrdiff_t block = 0; block < blocks; ++block) {
        const std::ptrdiff_t begin = block * PARALLEL_FROM;
        const std::ptrdiff_t end = std::min(n, begin + PARALLEL_FROM);
        quantizeBlockOf(in + begin, out + begin, end - begin, lo, hi);
    }
}

const QList<QRgb>& greyPalette()
{
    static const QList<QRgb> palette = [] {
        QList<QRgb> entries;
        entries.reserve(256);
        for (int i = 0; i < 256; ++i)
            entries.append(qRgba(i, i, i, 255));
        return entries;
    }();
    return palette;
}

std::string formatNumber(Format format)
{
    return std::to_string(static_cast<std::int32_t>(format));
}

/// Refuses a file that could not be stored, with its path and the system's reason.
void checkKept(const boost::filesystem::path& path, const FileReplaceResult& result)
{
    if (!result.ok()) {
        const std::string message = "Could not open file: " + path.string();
        logAndThrow<std::runtime_error>(logger::located(ZV_HERE, message + " (" + result.reason + ")"), message,
                                        spdlog::level::err);
    }
}

/// Writes the bytes as they are.
FileContentWriter bytesWriter(std::string_view bytes)
{
    return [bytes](std::ostream& stream) { stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); };
}

QByteArray encodedPng(const QImage& image, const boost::filesystem::path& path)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An empty or unallocatable image has nothing to encode.
    if (image.isNull() || !image.save(&buffer, "PNG", -1))
        logAndThrow<LogicError>(ZV_HERE, "Could not write PNG file: " + path.string());
    return bytes;
}

/// Copies rows of rowBytes each into the scan lines of image (whose lines may be padded).
void fillScanLines(QImage& image, const unsigned char* data, int rows, std::size_t rowBytes)
{
    if (image.isNull())
        return;
    for (int row = 0; row < rows; ++row)
        std::memcpy(image.scanLine(row), data + static_cast<std::size_t>(row) * rowBytes, rowBytes);
}

} // namespace

const ContentBasedOptions& Process_P::effectiveOptions() const
{
    if (writer.effectiveOptions == nullptr)
        logAndThrow<LogicError>(ZV_HERE, "No content options to write with");
    return *writer.effectiveOptions;
}

boost::filesystem::path Process_P::outputPath(std::size_t frameIndex, int slice)
{
    // A file that could not be put in place stops the export before the next one is announced,
    // once its failure is known.
    settleKeptFiles(KEPT_IN_FLIGHT);
    if (!writer.outputPathFor)
        logAndThrow<LogicError>(ZV_HERE, "No output path for the written files");
    return writer.outputPathFor(effectiveOptions(), frameIndex, slice);
}

// ---- kept files ----

void Process_P::keepFile(const boost::filesystem::path& path, const FileContentWriter& write)
{
    // A few files wait for the disk at once: the oldest is in place before one more starts.
    settleKeptFiles(m_keepBehind ? KEPT_IN_FLIGHT - 1 : 0);
    auto replacement = std::make_unique<FileReplacement>(path);
    if (!replacement->ok())
        checkKept(path, replacement->status());
    write(replacement->stream());
    if (!m_keepBehind || !replacement->ok()) {
        checkKept(path, replacement->commit());
        return;
    }
    // The flush to the disk and the rename take as long as reading the next frame: they run on
    // a thread of their own meanwhile.
    const std::lock_guard lock(m_keptMutex);
    m_kept.push_back(
        {path, std::async(std::launch::async, [kept = std::move(replacement)] { return kept->commit(); })});
}

void Process_P::settleKeptFiles(std::size_t leave)
{
    const std::lock_guard lock(m_keptMutex);
    while (!m_kept.empty()) {
        std::future<FileReplaceResult>& oldest = m_kept.front().result;
        if (m_kept.size() <= leave && oldest.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        const FileReplaceResult result = oldest.get();
        const boost::filesystem::path path = std::move(m_kept.front().path);
        m_kept.pop_front();
        checkKept(path, result);
    }
}

void Process_P::settleKeptFileQuietly() noexcept
{
    for (;;) {
        try {
            settleKeptFile();
            return;
        } catch (...) {
            // Logged by the check; the end reports its own outcome. The files after it are
            // still waited for.
        }
    }
}

// ---- images and volumes ----

template <typename T>
void Process_P::writeImage(const T* data, std::size_t frameIndex, int rows, int columns)
{
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint32_t>);
    const Format format = effectiveOptions().format;
    switch (format) {
    case Format::Raw:
        writeRaw(data, frameIndex, static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), 0);
        return;
    case Format::TiffRGBA:
    case Format::Tiff8:
        writeTiff<T, 2>(data, frameIndex, {rows, columns}, 0);
        return;
    case Format::PNG:
        writePng(data, frameIndex, rows, columns, 0);
        return;
    default:
        logAndThrow<LogicError>(ZV_HERE, "format not implemented (" + formatNumber(format) + ").");
    }
}

template <typename T>
void Process_P::writeVolume(const T* data, std::size_t frameIndex, int slices, int rows, int columns)
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, std::uint32_t>);
    constexpr bool refractiveIndex = std::is_same_v<T, float>;
    const ContentBasedOptions& options = effectiveOptions();
    const Format format = options.format;
    const int first = options.firstSlice;
    const int last = options.lastSlice;
    if (first > last) {
        logger::getLogger(LOGGER_NAME)
            ->debug("{}:{} slice range {} to {} is reversed; nothing written", ZV_HERE, first, last);
        return;
    }
    // Every slice of the range must lie in this volume before a single element is read; a range
    // longer than the volume cannot, even where slice numbers are limited to the last slice.
    if (!writer.sliceIndex)
        logAndThrow<LogicError>(ZV_HERE, "No slice numbering for the written volume");
    std::vector<int> indices;
    if (static_cast<long long>(last) - first + 1 > slices)
        logAndThrow<LogicError>(ZV_HERE, "Slice range outside the volume");
    for (long long slice = first; slice <= last; ++slice) {
        const int index = writer.sliceIndex(static_cast<int>(slice));
        if (index < 0 || index >= slices)
            logAndThrow<LogicError>(ZV_HERE, "Slice range outside the volume");
        indices.push_back(index);
    }

    // The quantised kinds exist for refractive indices only.
    const bool quantised = refractiveIndex && (format == Format::Tiff8 || format == Format::Tiff16);
    const std::size_t plane = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    if (options.stack3D) {
        const int start = indices.front();
        const int count = indices.back() - start + 1;
        const T* block = data + static_cast<std::size_t>(start) * plane;
        const std::size_t elements = static_cast<std::size_t>(count) * plane;
        if (format == Format::Raw) {
            writeRaw(block, frameIndex, elements, 0);
        } else if (format == Format::TiffFloat || format == Format::TiffRGBA) {
            writeTiff<T, 3>(block, frameIndex, {count, rows, columns}, 0);
        } else if (quantised) {
            if constexpr (refractiveIndex)
                writeQuantisedTiff<3>(block, frameIndex, {count, rows, columns}, 0);
        } else {
            logAndThrow<LogicError>(ZV_HERE, "Format export unavailable (" + formatNumber(format) + ").");
        }
        return;
    }

    for (std::size_t k = 0; k < indices.size(); ++k) {
        const int slice = first + static_cast<int>(k);
        const T* slab = data + static_cast<std::size_t>(indices[k]) * plane;
        if (format == Format::Raw) {
            writeRaw(slab, frameIndex, plane, slice);
        } else if (format == Format::TiffFloat || format == Format::TiffRGBA) {
            writeTiff<T, 2>(slab, frameIndex, {rows, columns}, slice);
        } else if (quantised) {
            if constexpr (refractiveIndex)
                writeQuantisedTiff<2>(slab, frameIndex, {rows, columns}, slice);
        } else if (format == Format::PNG) {
            writePng(slab, frameIndex, rows, columns, slice);
        } else {
            logAndThrow<LogicError>(ZV_HERE, "Format export unavailable (" + formatNumber(format) + ").");
        }
    }
}

// ---- files ----

template <typename T>
void Process_P::writeRaw(const T* data, std::size_t frameIndex, std::size_t count, int slice)
{
    const boost::filesystem::path path = outputPath(frameIndex, slice);
    keepFile(path, bytesWriter(std::string_view(reinterpret_cast<const char*>(data), count * sizeof(T))));
}

template <typename T, std::size_t N>
void Process_P::writeTiff(const T* data, std::size_t frameIndex, const std::array<int, N>& size, int slice)
{
    const boost::filesystem::path path = outputPath(frameIndex, slice);
    // The serializer itself stores every page last row first, which is the row order of an
    // exported TIFF. It writes straight into the temporary file; a file that fails leaves the
    // stream bad and is reported by the replacement, with the system's reason, as for any file.
    const auto write = [&](std::ostream& stream) {
        try {
            framedata::SerializeTiff<T, N>().serialize(data, size, stream);
        } catch (...) {
            if (!stream.bad())
                throw;
        }
    };
    keepFile(path, write);
}

void Process_P::writePng(const std::uint8_t* data, std::size_t frameIndex, int rows, int columns, int slice)
{
    const boost::filesystem::path path = outputPath(frameIndex, slice);
    QImage image(columns, rows, QImage::Format_Indexed8);
    image.setColorTable(greyPalette());
    fillScanLines(image, data, rows, static_cast<std::size_t>(columns));
    const QByteArray png = encodedPng(image, path);
    keepFile(path, bytesWriter(std::string_view(png.constData(), static_cast<std::size_t>(png.size()))));
}

void Process_P::writePng(const std::uint32_t* data, std::size_t frameIndex, int rows, int columns, int slice)
{
    const boost::filesystem::path path = outputPath(frameIndex, slice);
    QImage image(columns, rows, QImage::Format_RGBA8888);
    fillScanLines(image, reinterpret_cast<const unsigned char*>(data), rows,
                  static_cast<std::size_t>(columns) * sizeof(std::uint32_t));
    const QByteArray png = encodedPng(image, path);
    keepFile(path, bytesWriter(std::string_view(png.constData(), static_cast<std::size_t>(png.size()))));
}

void Process_P::writePng(const float* data, std::size_t frameIndex, int rows, int columns, int slice)
{
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    const std::unique_ptr<std::uint8_t[]> quantised(new std::uint8_t[count]);
    quantize8(data, quantised.get(), count);
    writePng(quantised.get(), frameIndex, rows, columns, slice);
}

template <std::size_t N>
void Process_P::writeQuantisedTiff(const float* data, std::size_t frameIndex, const std::array<int, N>& size, int slice)
{
    std::size_t count = 1;
    for (int extent : size)
        count *= static_cast<std::size_t>(extent);
    if (effectiveOptions().format == Format::Tiff8) {
        const std::unique_ptr<std::uint8_t[]> quantised(new std::uint8_t[count]);
        quantize8(data, quantised.get(), count);
        writeTiff<std::uint8_t, N>(quantised.get(), frameIndex, size, slice);
    } else {
        const std::unique_ptr<std::uint16_t[]> quantised(new std::uint16_t[count]);
        quantize16(data, quantised.get(), count);
        writeTiff<std::uint16_t, N>(quantised.get(), frameIndex, size, slice);
    }
}

// ---- quantisation ----

void Process_P::quantize8(const float* in, std::uint8_t* out, std::size_t count) const
{
    quantize(in, out, count, writer.riMin, writer.riMax);
}

void Process_P::quantize16(const float* in, std::uint16_t* out, std::size_t count) const
{
    quantize(in, out, count, writer.riMin, writer.riMax);
}

// ---- fluorescence mix ----

void Process_P::composeFluoMix(const FluoImagesMap& images, std::size_t frameIndex)
{
    if (images.size() > 3)
        logAndThrow<LogicError>(ZV_HERE, "Fluomix only supports 3 channels");
    if (images.isEmpty())
        return;
    const std::array<int, 2> extents = images.first().dims();
    for (const framedata::FluoImage& image : images)
        if (image.dims() != extents)
            logAndThrow<LogicError>(ZV_HERE, "Fluomix channels differ in size");

    const std::size_t count = static_cast<std::size_t>(extents[0]) * static_cast<std::size_t>(extents[1]);
    std::vector<std::uint32_t> mixed(count, 0xFF000000u);
    int shift = 0;
    for (const framedata::FluoImage& image : images) {
        const unsigned char* channel = image.data();
        for (std::size_t k = 0; k < count; ++k)
            mixed[k] |= static_cast<std::uint32_t>(channel[k]) << shift;
        shift += 8;
    }
    writeImage<std::uint32_t>(mixed.data(), frameIndex, extents[0], extents[1]);
}

template void Process_P::writeImage<std::uint8_t>(const std::uint8_t*, std::size_t, int, int);
template void Process_P::writeImage<std::uint32_t>(const std::uint32_t*, std::size_t, int, int);
template void Process_P::writeVolume<float>(const float*, std::size_t, int, int, int);
template void Process_P::writeVolume<std::uint32_t>(const std::uint32_t*, std::size_t, int, int, int);
template void Process_P::writeRaw<std::uint8_t>(const std::uint8_t*, std::size_t, std::size_t, int);
template void Process_P::writeRaw<std::uint32_t>(const std::uint32_t*, std::size_t, std::size_t, int);
template void Process_P::writeRaw<float>(const float*, std::size_t, std::size_t, int);
template void Process_P::writeTiff<std::uint8_t, 2>(const std::uint8_t*, std::size_t, const std::array<int, 2>&, int);
template void Process_P::writeTiff<std::uint8_t, 3>(const std::uint8_t*, std::size_t, const std::array<int, 3>&, int);
template void Process_P::writeTiff<std::uint16_t, 2>(const std::uint16_t*, std::size_t, const std::array<int, 2>&, int);
template void Process_P::writeTiff<std::uint16_t, 3>(const std::uint16_t*, std::size_t, const std::array<int, 3>&, int);
template void Process_P::writeTiff<std::uint32_t, 2>(const std::uint32_t*, std::size_t, const std::array<int, 2>&, int);
template void Process_P::writeTiff<std::uint32_t, 3>(const std::uint32_t*, std::size_t, const std::array<int, 3>&, int);
template void Process_P::writeTiff<float, 2>(const float*, std::size_t, const std::array<int, 2>&, int);
template void Process_P::writeTiff<float, 3>(const float*, std::size_t, const std::array<int, 3>&, int);

} // namespace zv::export_core
