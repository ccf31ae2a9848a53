#include "sarnikui/widgets/ImageViewport.h"

#include <algorithm>
#include <cmath>

namespace zv::sarnikui {

namespace {

float factorOf(int steps)
{
    return std::pow(1.002f, static_cast<float>(steps));
}

} // namespace

float ImageViewport::factor() const
{
    return factorOf(zoomSteps);
}

void ImageViewport::recompute(const QRectF& image, const QRectF& widget)
{
    const double ww = widget.width(), hw = widget.height();
    overviewRect = QRectF(ww / 16, hw / 16, ww / 6, hw / 6);
    clampOffset(image);
    const double f = factor();
    const double wi = image.width(), hi = image.height();
    const double left = wi > 0 ? overviewRect.left() + overviewRect.width() * offset.x() / wi : overviewRect.left();
    const double top = hi > 0 ? overviewRect.top() + overviewRect.height() * offset.y() / hi : overviewRect.top();
    visibleRect = QRectF(left, top, overviewRect.width() / f, overviewRect.height() / f);
}

void ImageViewport::clampOffset(const QRectF& image)
{
    const double f = factor();
    double ox = std::max(0.0, offset.x());
    double oy = std::max(0.0, offset.y());
    ox = std::min(ox, image.width() * (1.0 - 1.0 / f));
    oy = std::min(oy, image.height() * (1.0 - 1.0 / f));
    offset = QPointF(ox, oy);
}

void ImageViewport::startDrag(const QPointF& position)
{
    dragStartOffset = offset;
    pressPos = position;
}

void ImageViewport::pan(const QPointF& position, const QRectF& image, const QRectF& widget)
{
    const double f = factor();
    offset.setX(dragStartOffset.x() - image.width() * ((position.x() - pressPos.x()) / f) / widget.width());
    offset.setY(dragStartOffset.y() - image.height() * ((position.y() - pressPos.y()) / f) / widget.height());
    recompute(image, widget);
}

void ImageViewport::zoomAt(const QPointF& anchor, int delta, const QRectF& image, const QRectF& widget)
{
    const int steps = std::max(0, zoomSteps + delta);
    const double f = factor();
    const double g = factorOf(steps);
    const double wi = image.width(), hi = image.height();
    if (g > std::min(wi, hi))
        return;
    const double ww = widget.width(), hw = widget.height();
    offset.setX(offset.x() + wi * anchor.x() / ww / f - wi * anchor.x() / ww / g);
    offset.setY(offset.y() + hi * anchor.y() / hw / f - hi * anchor.y() / hw / g);
    zoomSteps = steps;
    recompute(image, widget);
}

void ImageViewport::reset()
{
    *this = ImageViewport();
}

} // namespace zv::sarnikui
