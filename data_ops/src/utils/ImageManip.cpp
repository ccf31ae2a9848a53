#include "data_ops/ImageManip.h"

#include "data_ops/LogAndThrow.h"

#include <definitions/fluo/FluoChannel.h>
#include <storage/utils/ImageConversions.h>
#include <zvtools/Exception.h>

#include <QColor>
#include <QPainter>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace zv::data_ops::image_manip {

namespace {

// Pixel passes are shared among threads only from a mebipixel on: below it one thread takes well
// under a millisecond, and on a busy machine waiting for every thread of the team costs far more.
constexpr std::int64_t PARALLEL_FROM = std::int64_t(1) << 20;

const QVector<QRgb>& solidMaskColorTable()
{
    static const QVector<QRgb> table = makeMaskColorTable("B3", defaultMaskColors(), false);
    return table;
}

const QVector<QRgb>& faintMaskColorTable()
{
    static const QVector<QRgb> table = makeMaskColorTable("36", defaultMaskColors(), false);
    return table;
}

// Built while the library loads, as the tables are process constants.
const struct TablesAtStartUp
{
    TablesAtStartUp()
    {
        solidMaskColorTable();
        faintMaskColorTable();
    }
} tablesAtStartUp;

/// The colour index of every pixel: 0 for the background, ((label - 1) mod 256) mod n + 1 else.
std::vector<uchar> maskColorIndices(const Mask& mask, int n)
{
    // 65536 labels map to at most 256 indices: one table, then a lookup per pixel.
    std::array<uchar, 65536> lookup{};
    for (int label = 1; label < 65536; ++label)
        lookup[label] = static_cast<uchar>(((label - 1) % 256) % n + 1);
    const std::size_t count = mask.count();
    std::vector<uchar> indices(count);
    const unsigned short* labels = mask.data();
    uchar* out = indices.data();
#pragma omp parallel for schedule(static) if (static_cast <std::int64_t>(count) >= PARALLEL_FROM)
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i)
        out[i] = lookup[labels[i]];
    return indices;
}

/// Table and colour count of colorMask (prefix "B3") and createOverlay ("36").
std::pair<QVector<QRgb>, int> tableFor(const std::string& prefix, const ColorList& colors, bool transparentBackground,
                                       const QVector<QRgb>& builtIn)
{
    if (colors.empty())
        return {builtIn, static_cast<int>(defaultMaskColors().size())};
    return {makeMaskColorTable(prefix, colors, transparentBackground), static_cast<int>(colors.size())};
}

QImage indexedImage(const Mask& mask, const std::vector<uchar>& indices, const QVector<QRgb>& table)
{
    const int rows = static_cast<int>(mask.shape()[0]);
    const int columns = static_cast<int>(mask.shape()[1]);
    QImage view(indices.data(), columns, rows, columns, QImage::Format_Indexed8);
    view.setColorTable(table);
    return view.copy();
}

std::string sizeText(const char* what, int w, int h, int W, int H)
{
    return std::string(what) + "(" + std::to_string(w) + "," + std::to_string(h) + ") and MIP(" + std::to_string(W)
           + "," + std::to_string(H) + ") size mismatch";
}

cv::Mat matOf(const Mask& mask)
{
    return cv::Mat(static_cast<int>(mask.shape()[0]), static_cast<int>(mask.shape()[1]), CV_16UC1,
                   const_cast<unsigned short*>(mask.data()));
}

} // namespace

const ColorList& defaultMaskColors()
{
    static const ColorList colors{"E6194B", "3CB44B", "FFE119", "4363D8", "F58231", "42D4F4", "F032E6"};
    return colors;
}

QRgb colorFromHex(const std::string& alphaPrefix, const std::string& color)
{
    return QColor(QString::fromStdString("#" + alphaPrefix + color)).rgba();
}

QVector<QRgb> makeMaskColorTable(const std::string& alphaPrefix, const ColorList& colors, bool transparentBackground)
{
    QVector<QRgb> table;
    table.reserve(static_cast<qsizetype>(colors.size()) + 1);
    table.push_back(transparentBackground ? qRgba(0, 0, 0, 0) : colorFromHex(alphaPrefix, "000000"));
    for (const std::string& color : colors)
        table.push_back(colorFromHex(alphaPrefix, color));
    return table;
}

QImage colorMask(const Mask& mask, const ColorList& colors, bool transparentBackground)
{
    const auto [table, n] = tableFor("B3", colors, transparentBackground, solidMaskColorTable());
    return indexedImage(mask, maskColorIndices(mask, n), table);
}

Mask buildContour(const Mask& mask)
{
    const cv::Mat labels = matOf(mask);
    cv::Mat gradient;
    cv::morphologyEx(labels, gradient, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}),
                     cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    // A pixel keeps its label where the gradient is not 0 (marker min(gradient, 1) set).
    Mask contour(mask.shape());
    const unsigned short* in = mask.data();
    const auto* changed = gradient.ptr<unsigned short>();
    unsigned short* out = contour.data();
    const auto count = static_cast<std::int64_t>(mask.count());
#pragma omp parallel for schedule(static) if (count >= PARALLEL_FROM)
    for (std::int64_t i = 0; i < count; ++i)
        out[i] = changed[i] != 0 ? in[i] : 0;
    return contour;
}

void addMaskContour(QImage& image, const Mask& mask, const ColorList& colors)
{
    const QImage coloured = colorMask(buildContour(mask), colors, true);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Exclusion);
    painter.drawImage(0, 0, coloured);
}

std::shared_ptr<Mask> filterMask(std::shared_ptr<const Mask> mask, const std::set<int>& labels)
{
    std::array<bool, 65536> kept{};
    for (int label : labels)
        if (label >= 0 && label < 65536)
            kept[label] = true;
    auto result = std::make_shared<Mask>(mask->shape());
    const unsigned short* in = mask->data();
    unsigned short* out = result->data();
    const auto count = static_cast<std::int64_t>(mask->count());
#pragma omp parallel for schedule(static) if (count >= PARALLEL_FROM)
    for (std::int64_t i = 0; i < count; ++i)
        out[i] = kept[in[i]] ? in[i] : 0;
    return result;
}

QImage colorFluoImage(const framedata::FluoImage& image)
{
    const QColor color(QString::fromStdString(fluoChannelColor(image.annotations().params().fluoChannel())));
    const float r = static_cast<float>(color.red()) / 255.0f;
    const float g = static_cast<float>(color.green()) / 255.0f;
    const float b = static_cast<float>(color.blue()) / 255.0f;
    const int rows = image.dims()[0];
    const int columns = image.dims()[1];
    QImage result(columns, rows, QImage::Format_ARGB32);
    const unsigned char* values = image.data();
    const std::int64_t count = static_cast<std::int64_t>(rows) * columns;
    auto* out = reinterpret_cast<QRgb*>(result.bits()); // ARGB32 rows have no padding
#pragma omp parallel for schedule(static) if (count >= PARALLEL_FROM)
    for (std::int64_t i = 0; i < count; ++i) {
        const float v = values[i];
        out[i] =
            qRgba(static_cast<int>(v * r), static_cast<int>(v * g), static_cast<int>(v * b), values[i] == 0 ? 0 : 255);
    }
    return result;
}

QImage createFluoOverlay(const framedata::RIPlane& projection, const std::vector<framedata::FluoImage>& images)
{
    const QImage grey = storage::asQImage(projection);
    const int W = grey.width();
    const int H = grey.height();
    std::vector<QImage> coloured;
    coloured.reserve(images.size());
    for (const framedata::FluoImage& image : images) {
        coloured.push_back(colorFluoImage(image));
        const int w = coloured.back().width();
        const int h = coloured.back().height();
        if (w != W || h != H)
            logAndThrow<RuntimeError>(ZV_HERE, sizeText("Fluo", w, h, W, H));
    }
    QImage result = storage::asQImageARGB(projection, 255).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_Overlay);
    for (const QImage& image : coloured)
        painter.drawImage(0, 0, image);
    painter.end();
    return result;
}

QImage createOverlay(const framedata::RIPlane& projection, const Mask& mask, const ColorList& colors)
{
    const auto [table, n] = tableFor("36", colors, false, faintMaskColorTable());
    const std::vector<uchar> indices = maskColorIndices(mask, n);
    const int w = static_cast<int>(mask.shape()[1]);
    const int h = static_cast<int>(mask.shape()[0]);
    const QImage grey = storage::asQImage(projection);
    const int W = grey.width();
    const int H = grey.height();
    if (w != W || h != H)
        logAndThrow<RuntimeError>(ZV_HERE, sizeText("Mask", w, h, W, H));

    // Per index: the colour scaled by its alpha, added to the grey value.
    std::array<std::array<float, 3>, 256> scaled{};
    for (qsizetype k = 0; k < table.size() && k < 256; ++k) {
        const QRgb c = table[k];
        const float a = static_cast<float>(qAlpha(c)) / 255.0f;
        scaled[k] = {qRed(c) * a, qGreen(c) * a, qBlue(c) * a};
    }
    QImage result(W, H, QImage::Format_ARGB32);
#pragma omp parallel for schedule(static) if (std::int64_t(H) * W >= PARALLEL_FROM)
    for (int row = 0; row < H; ++row) {
        const uchar* greyLine = grey.constScanLine(row);
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(row));
        const uchar* index = indices.data() + static_cast<std::size_t>(row) * W;
        for (int column = 0; column < W; ++column) {
            const auto& c = scaled[index[column]];
            const float v = greyLine[column];
            out[column] =
                qRgba(static_cast<int>(std::min(255.0f, c[0] + v)), static_cast<int>(std::min(255.0f, c[1] + v)),
                      static_cast<int>(std::min(255.0f, c[2] + v)), 255);
        }
    }
    return result;
}

double percentileOfSorted(const std::vector<unsigned char>& sorted, double p)
{
    const std::size_t n = sorted.size();
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    if (p >= 100.0 || n == 1)
        return sorted.back();
    const double x = static_cast<double>(n - 1) * p / 100.0;
    const auto i = static_cast<std::size_t>(std::floor(x));
    return sorted[i] + (static_cast<double>(sorted[i + 1]) - sorted[i]) * (x - static_cast<double>(i));
}

framedata::WhiteLight improveWhiteLightContrast(const framedata::WhiteLight& image)
{
    const int rows = image.dims()[0];
    const int columns = image.dims()[1];
    const std::size_t n = static_cast<std::size_t>(rows) * columns;
    const unsigned char* in = image.data();
    // A counting sort: 256 possible values.
    std::array<std::size_t, 256> histogram{};
    for (std::size_t i = 0; i < n; ++i)
        ++histogram[in[i]];
    std::vector<unsigned char> sorted(n);
    std::size_t at = 0;
    for (int value = 0; value < 256; ++value) {
        std::memset(sorted.data() + at, value, histogram[value]);
        at += histogram[value];
    }
    const double low = percentileOfSorted(sorted, 2);
    const double high = percentileOfSorted(sorted, 98);
    auto pixels = std::make_unique<unsigned char[]>(n);
    if (!(std::abs(high - low) > 2)) {
        std::memcpy(pixels.get(), in, n);
        return framedata::WhiteLight(image.dims(), std::move(pixels), image.annotations());
    }
    const double scale = 255.0 / (high - low);
    unsigned char* out = pixels.get();
#pragma omp parallel for schedule(static) if (static_cast <std::int64_t>(n) >= PARALLEL_FROM)
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i)
        out[i] = static_cast<unsigned char>((std::clamp<double>(in[i], low, high) - low) * scale);
    return framedata::WhiteLight(image.dims(), std::move(pixels), image.annotations());
}

} // namespace zv::data_ops::image_manip
