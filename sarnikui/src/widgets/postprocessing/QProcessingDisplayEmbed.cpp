#include "sarnikui/widgets/postprocessing/QProcessingDisplayEmbed.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

QPen linePen(const QColor& colour, int width)
{
    return QPen(QBrush(colour, Qt::SolidPattern), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

/// The image itself when it already has 32-bit pixels, else a converted copy.
QImage as32Bits(const QImage& image, QImage::Format format)
{
    if (image.depth() == 32)
        return image;
    return image.convertToFormat(format);
}

} // namespace

QProcessingDisplayEmbed::QProcessingDisplayEmbed(QWidget* parent)
    : QWidget(parent), viewport(new zv::sarnikui::ImageViewport)
{
    setMouseTracking(true);
}

QProcessingDisplayEmbed::~QProcessingDisplayEmbed()
{
    delete postImage;
    delete preImage;
    delete viewport;
}

void QProcessingDisplayEmbed::onPreProcessedImage(QImage* image)
{
    if (image != preImage)
        delete preImage;
    preImage = image;
    update();
}

void QProcessingDisplayEmbed::onPostProcessedImage(QImage* image)
{
    if (image != postImage)
        delete postImage;
    postImage = image;
    update();
}

QImage QProcessingDisplayEmbed::composeImage(const QImage* pre, const QImage* post, float split)
{
    if (!pre || pre->isNull())
        return QImage();
    // The copy is detached here, so writing its rows never touches the caller's image.
    QImage copy = as32Bits(*pre, QImage::Format_ARGB32);
    copy.detach();
    if (!post || post->isNull())
        return copy;
    const QImage source = post->format() == copy.format() ? *post : post->convertToFormat(copy.format());
    const int width = copy.width();
    const int c = std::clamp(static_cast<int>(width * split + 0.5f), 0, width);
    const int columns = std::min(width, source.width());
    const int rows = std::min(copy.height(), source.height());
    if (c >= columns)
        return copy;
    const std::size_t bytes = static_cast<std::size_t>(columns - c) * 4;
    for (int row = 0; row < rows; ++row)
        std::memcpy(copy.scanLine(row) + 4 * c, source.constScanLine(row) + 4 * c, bytes);
    return copy;
}

QImage QProcessingDisplayEmbed::composeImage() const
{
    return composeImage(preImage, postImage, splitPosition);
}

QRectF QProcessingDisplayEmbed::imageRect() const
{
    return preImage ? QRectF(preImage->rect()) : QRectF();
}

QRectF QProcessingDisplayEmbed::widgetRect() const
{
    return QRectF(rect());
}

QPointF QProcessingDisplayEmbed::widgetToImage(const QPointF& p) const
{
    if (!preImage)
        return QPointF();
    const double f = viewport->factor();
    return QPointF(preImage->width() * p.x() / width() / f + viewport->offset.x(),
                   preImage->height() * p.y() / height() / f + viewport->offset.y());
}

QPointF QProcessingDisplayEmbed::imageToWidget(const QPointF& q) const
{
    if (!preImage)
        return QPointF();
    const double f = viewport->factor();
    return QPointF(width() * (q.x() - viewport->offset.x()) / preImage->width() * f,
                   height() * (q.y() - viewport->offset.y()) / preImage->height() * f);
}

bool QProcessingDisplayEmbed::onDivider(int x) const
{
    if (!preImage)
        return false;
    const double f = viewport->factor();
    const double wi = preImage->width();
    const double right = imageToWidget(QPointF(wi * (splitPosition + 0.03 / f), 0)).x();
    const double left = imageToWidget(QPointF(wi * (splitPosition - 0.03 / f), 0)).x();
    return left <= x && x <= right;
}

void QProcessingDisplayEmbed::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QImage composed = composeImage();
    if (composed.isNull()) {
        // Empty views are black.
        painter.fillRect(rect(), Qt::black);
        return;
    }
    const double f = viewport->factor();
    const QRectF source(viewport->offset.x(), viewport->offset.y(), composed.width() / f, composed.height() / f);
    painter.drawImage(QRectF(0, 0, width(), height()), composed, source);

    const double wi = preImage->width(), hi = preImage->height();
    painter.setPen(linePen(Qt::red, 2));
    painter.drawLine(imageToWidget(QPointF(wi * splitPosition, 0)), imageToWidget(QPointF(wi * splitPosition, hi)));
    if (f > 1) {
        const QRectF& overview = viewport->overviewRect;
        painter.setPen(linePen(Qt::white, 1));
        painter.drawRect(overview);
        painter.drawImage(overview, composed);
        painter.drawRect(viewport->visibleRect);
        painter.setPen(linePen(Qt::red, 1));
        const float x = static_cast<float>(overview.left() + overview.width() * splitPosition);
        painter.drawLine(QPointF(x, overview.top()), QPointF(x, overview.bottom()));
    }
}

void QProcessingDisplayEmbed::mousePressEvent(QMouseEvent* event)
{
    pressed = true;
    lastMousePos = event->position();
    viewport->startDrag(event->position());
    if (!preImage)
        return;
    if ((event->modifiers() & Qt::ShiftModifier) && viewport->factor() > 1) {
        setCursor(Qt::ClosedHandCursor);
    } else if (onDivider(static_cast<int>(event->position().x()))) {
        draggingDivider = true;
        setCursor(Qt::SizeHorCursor);
    } else {
        setCursor(Qt::SizeVerCursor);
    }
}

void QProcessingDisplayEmbed::mouseMoveEvent(QMouseEvent* event)
{
    if (!preImage)
        return;
    const QPointF position = event->position();
    if (!pressed) {
        if ((event->modifiers() & Qt::ShiftModifier) && viewport->factor() > 1)
            setCursor(Qt::ClosedHandCursor);
        else if (onDivider(static_cast<int>(position.x())))
            setCursor(Qt::SizeHorCursor);
        else
            setCursor(Qt::ArrowCursor);
        return;
    }
    if ((event->modifiers() & Qt::ShiftModifier) && (event->buttons() & Qt::LeftButton)) {
        viewport->pan(position, imageRect(), widgetRect());
        update();
    } else if (event->buttons() & Qt::RightButton) {
        const int delta = static_cast<int>(2 * (viewport->pressPos.y() - position.y()));
        viewport->zoomAt(lastMousePos, delta, imageRect(), widgetRect());
        viewport->startDrag(position);
        update();
    } else if (draggingDivider) {
        const float t = std::clamp(static_cast<float>(position.x() / width()), 0.0f, 1.0f);
        splitPosition = static_cast<float>(widgetToImage(QPointF(width() * t, 0)).x() / preImage->width());
        update();
    } else {
        const int n = static_cast<int>((position.y() - lastMousePos.y()) * -0.25);
        if (n != 0) {
            lastMousePos = position;
            emit requestNewZSlice(n / std::abs(n));
        }
    }
}

void QProcessingDisplayEmbed::mouseReleaseEvent(QMouseEvent*)
{
    pressed = false;
    draggingDivider = false;
    setCursor(Qt::ArrowCursor);
}

void QProcessingDisplayEmbed::wheelEvent(QWheelEvent* event)
{
    if (!preImage)
        return;
    viewport->zoomAt(event->position(), event->angleDelta().y(), imageRect(), widgetRect());
    update();
}

void QProcessingDisplayEmbed::resizeEvent(QResizeEvent*)
{
    if (!preImage)
        return;
    viewport->recompute(imageRect(), widgetRect());
    update();
}
