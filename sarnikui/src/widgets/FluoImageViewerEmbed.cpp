#include "sarnikui/widgets/FluoImageViewerEmbed.h"

#include <QPainter>

#include <opencv2/imgproc.hpp>

namespace zv::sarnikui {

namespace {

/// The indexed image smoothly scaled to size, with its colour table. The 8-bit indices are
/// scaled before the table is applied, which for tables linear in the index (all of ours) is
/// what scaling the colours would give, at a quarter of the bytes: area averaging when
/// shrinking, bilinear when enlarging.
QImage scaledIndexed(const QImage& image, QSize size)
{
    if (size.isEmpty())
        return QImage();
    if (size == image.size())
        return image;
    const cv::Mat source(image.height(), image.width(), CV_8UC1, const_cast<uchar*>(image.constBits()),
                         static_cast<std::size_t>(image.bytesPerLine()));
    QImage scaled(size, QImage::Format_Indexed8);
    cv::Mat target(scaled.height(), scaled.width(), CV_8UC1, scaled.bits(),
                   static_cast<std::size_t>(scaled.bytesPerLine()));
    const bool shrinking = size.width() < image.width() || size.height() < image.height();
    cv::resize(source, target, target.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    scaled.setColorTable(image.colorTable());
    return scaled;
}

} // namespace

QList<QRgb> colorTableOf(COLORTABLETYPE colorTableType)
{
    QList<QRgb> table;
    table.reserve(256);
    for (int i = 0; i < 256; ++i) {
        switch (colorTableType) {
        case RED:
            table.append(qRgba(i, 0, 0, 255));
            break;
        case GREEN:
            table.append(qRgba(0, i, 0, 255));
            break;
        case BLUE:
            table.append(qRgba(0, 0, i, 255));
            break;
        default:
            table.append(qRgba(i, i, i, 255));
            break;
        }
    }
    return table;
}

FluoImageViewerEmbed::FluoImageViewerEmbed(QWidget* parent) : QWidget(parent), m_colorTable(colorTableOf(GRAY)) {}

FluoImageViewerEmbed::~FluoImageViewerEmbed() = default;

void FluoImageViewerEmbed::newImage(const uchar* src, int w, int h)
{
    m_scaled = QImage();
    if (!src || w <= 0 || h <= 0) {
        m_image.reset();
    } else {
        // The camera's rows are packed: w bytes apart, not the format's 4-byte aligned stride.
        const QImage packed(src, w, h, w, QImage::Format_Indexed8);
        m_image = std::make_unique<QImage>(packed.copy());
        m_image->setColorTable(m_colorTable);
    }
    update();
}

void FluoImageViewerEmbed::setColorTable(COLORTABLETYPE colorTableType)
{
    m_colorTable = colorTableOf(colorTableType);
}

void FluoImageViewerEmbed::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    if (!m_image) {
        painter.setPen(Qt::black);
        painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
        // Our own coordinates: geometry() would be offset by the place inside the container.
        painter.drawRect(rect());
        return;
    }
    if (m_scaled.isNull() || m_scaledFor != size()) {
        m_scaled = scaledIndexed(*m_image, m_image->size().scaled(size(), Qt::KeepAspectRatio));
        m_scaledFor = size();
    }
    // The kept aspect only chooses the scaled size: the result fills the whole widget.
    painter.drawImage(rect(), m_scaled);
}

} // namespace zv::sarnikui
