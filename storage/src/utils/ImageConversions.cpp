#include "storage/utils/ImageConversions.h"

#include "storage/LogAndThrow.h"

#include <foundation/CpuClones.h>
#include <foundation/OpenMpTeam.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <properties/ValidationError.h>
#include <zvtools/Exception.h>

#include <QBuffer>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace zv::storage {

namespace {

const char* formatName(ExportImageFormat format)
{
    if (format == ExportImageFormat::PNG)
        return "PNG";
    logAndThrow<LogicError>(ZV_HERE, "Unknown image format: " + std::to_string(static_cast<int>(format)));
}

/// The plane's RI range in single precision; minimum above maximum is refused.
std::pair<float, float> riRange(const framedata::RIPlane& plane)
{
    const float minimum = static_cast<float>(static_cast<double>(plane.annotations().minRIValue().value()));
    const float maximum = static_cast<float>(static_cast<double>(plane.annotations().maxRIValue().value()));
    if (minimum > maximum) {
        std::ostringstream text;
        text << "Min " << minimum << " is not lower than < max " << maximum;
        logAndThrow<RuntimeError>(ZV_HERE, text.str());
    }
    return {minimum, maximum};
}

void warnUniform()
{
    logger::getLogger("Storage")->warn(
        logger::located(ZV_HERE, "Returning image filled with random value because minRIValue == maxRIValue."));
}

/// (v - minimum) * scale clamped to 0..255, still a float (truncated to a byte by the callers); NaN
/// gives 0. Bright or dark values outside the range saturate instead of wrapping round.
inline float clampedGrey(float value, float minimum, float scale)
{
    const float g = (value - minimum) * scale;
    const float low = 0.0f < g ? g : 0.0f;
    return low < 255.0f ? low : 255.0f;
}

// A row is converted in chunks, first to clamped floats, then to bytes. In one loop the compiler
// moves the conversion into the clamp's selections, and the vector code doubles; apart, each loop
// vectorises plainly (sub, mul, two selections; then convert and pack).
constexpr int ROW_CHUNK = 512;

// The rows are converted by clones for the x86-64-v3 level (AVX2) and for the baseline, chosen at
// load time: the baseline's float to byte conversion is three times slower.
ZV_CLONES_X86_64_V3 void greyRow(const float* __restrict in, uchar* __restrict out, int width, float low, float factor)
{
    alignas(32) float clamped[ROW_CHUNK];
    for (int start = 0; start < width; start += ROW_CHUNK) {
        const int count = std::min(ROW_CHUNK, width - start);
        const float* chunk = in + start;
#pragma omp simd
        for (int x = 0; x < count; ++x)
            clamped[x] = clampedGrey(chunk[x], low, factor);
        uchar* target = out + start;
#pragma omp simd
        for (int x = 0; x < count; ++x)
            target[x] = static_cast<uchar>(static_cast<int>(clamped[x]));
    }
}

ZV_CLONES_X86_64_V3 void argbRow(const float* __restrict in, std::uint32_t* __restrict out, int width, float low,
                                 float factor, std::uint32_t opacity)
{
    alignas(32) float clamped[ROW_CHUNK];
    for (int start = 0; start < width; start += ROW_CHUNK) {
        const int count = std::min(ROW_CHUNK, width - start);
        const float* chunk = in + start;
#pragma omp simd
        for (int x = 0; x < count; ++x)
            clamped[x] = clampedGrey(chunk[x], low, factor);
        std::uint32_t* target = out + start;
#pragma omp simd
        for (int x = 0; x < count; ++x) {
            const auto g = static_cast<std::uint32_t>(static_cast<int>(clamped[x]));
            target[x] = opacity | (g << 16) | (g << 8) | g;
        }
    }
}

/// A thread's share of a plane: waking a pool's threads costs more than converting a megapixel
/// plane on the calling thread.
constexpr long long PIXELS_PER_THREAD = 1LL << 20;

/// Calls row(y) for every row: on the calling thread below two megapixels, else on every thread
/// OpenMP may use (see OpenMpTeam.h).
template <typename Row>
void forEachRow(int rows, int columns, Row&& row)
{
    [[maybe_unused]] const int threads = openMpTeam(static_cast<long long>(rows) * columns / PIXELS_PER_THREAD);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int y = 0; y < rows; ++y)
        row(y);
}

QImage greyView(const unsigned char* pixels, const std::array<int, 2>& dims)
{
    if (!pixels || dims[0] <= 0 || dims[1] <= 0)
        return QImage();
    return QImage(pixels, dims[1], dims[0], dims[1], QImage::Format_Grayscale8);
}

} // namespace

QByteArray toByteArray(QImage image, ExportImageFormat format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const char* name = formatName(format);
    if (!image.save(&buffer, name, quality)) {
        logger::getLogger("Storage")->error(
            logger::located(ZV_HERE, std::string("Could not encode a ") + std::to_string(image.width()) + "x"
                                         + std::to_string(image.height()) + " image as " + name));
        return QByteArray();
    }
    return bytes;
}

QImage toQImage(QByteArray bytes, ExportImageFormat format)
{
    const char* name = formatName(format);
    return QImage::fromData(bytes, name);
}

QByteArray QImageToBase64(const QImage& image, ExportImageFormat format, int quality)
{
    return toByteArray(image.copy(), format, quality).toBase64(QByteArray::Base64Encoding);
}

QImage base64ToQImage(const QByteArray& text, ExportImageFormat format)
{
    formatName(format);
    return toQImage(QByteArray::fromBase64(text, QByteArray::Base64Encoding), format);
}

QImage asQImage(const framedata::WhiteLight& frame)
{
    return greyView(frame.data(), frame.dims());
}

QImage asQImage(const framedata::FluoImage& frame)
{
    return greyView(frame.data(), frame.dims());
}

QImage asQImage(const framedata::RIPlane& plane)
{
    // Plain variables, not a structured binding: the row lambdas capture them.
    const std::pair<float, float> range = riRange(plane);
    const float minimum = range.first;
    const float maximum = range.second;
    const int rows = plane.dims()[0];
    const int columns = plane.dims()[1];
    QImage image(columns, rows, QImage::Format_Grayscale8);
    if (image.isNull())
        return image;
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    if (minimum == maximum) {
        warnUniform();
        std::memset(bits, 0, static_cast<std::size_t>(image.sizeInBytes()));
        return image;
    }
    const float scale = 255.0f / (maximum - minimum);
    const float* values = plane.data();
    forEachRow(rows, columns, [&](int y) {
        greyRow(values + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns), bits + y * stride, columns,
                minimum, scale);
    });
    return image;
}

QImage asQImageARGB(const framedata::RIPlane& plane, int alpha)
{
    // Plain variables, not a structured binding: the row lambdas capture them.
    const std::pair<float, float> range = riRange(plane);
    const float minimum = range.first;
    const float maximum = range.second;
    const int rows = plane.dims()[0];
    const int columns = plane.dims()[1];
    QImage image(columns, rows, QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    if (minimum == maximum) {
        warnUniform();
        image.fill(QColor(0, 0, 0, 255));
        return image;
    }
    const float scale = 255.0f / (maximum - minimum);
    const std::uint32_t opacity = static_cast<std::uint32_t>(alpha & 0xff) << 24;
    const float* values = plane.data();
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    forEachRow(rows, columns, [&](int y) {
        argbRow(values + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns),
                reinterpret_cast<std::uint32_t*>(bits + y * stride), columns, minimum, scale, opacity);
    });
    return image;
}

framedata::FluoImage asFluoImage(const std::pair<QImage, annotations::Annotations>& imageAndAnnotations)
{
    std::unique_ptr<FluoAnnotations> record;
    try {
        record = std::make_unique<FluoAnnotations>(imageAndAnnotations.second);
    } catch (const ValidationError&) {
        logger::getLogger("Storage")->error(
            logger::located(ZV_HERE, "Cannot convert image preview to fluoImage, returning invalid fluo image"));
        return framedata::FluoImage();
    }
    // Any other format or padded rows are read as 8-bit grey rows of exactly width bytes.
    QImage image = imageAndAnnotations.first;
    if (image.format() != QImage::Format_Grayscale8)
        image = image.convertToFormat(QImage::Format_Grayscale8);
    const int width = image.width();
    const int height = image.height();
    const std::size_t rowBytes = static_cast<std::size_t>(width);
    auto pixels = std::make_unique<unsigned char[]>(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.get() + rowBytes * static_cast<std::size_t>(y), image.constScanLine(y), rowBytes);
    return framedata::FluoImage({height, width}, std::move(pixels), *record);
}

} // namespace zv::storage
