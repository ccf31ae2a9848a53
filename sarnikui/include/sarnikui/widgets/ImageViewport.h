#pragma once

// Zoom and pan of the 2D image views. Positions are widget pixels, except offset, which is the
// image position (image pixels) shown at the widget's top-left corner. The zoom factor is
// 1.002 raised to zoomSteps; step 0 shows the whole image. An overview inset of a sixth of the
// widget sits a sixteenth away from its top-left corner; visibleRect marks the part of it on
// screen.
//
// GUI thread only (a plain record of its view).

#include <QPointF>
#include <QRectF>

namespace zv::sarnikui {

struct ImageViewport
{
    QRectF overviewRect;
    QRectF visibleRect;
    QPointF dragStartOffset;
    QPointF pressPos;
    QPointF offset;
    int zoomSteps = 0;

    /// 1.002 raised to zoomSteps, in single precision.
    float factor() const;

    /// The overview inset for the widget, the clamped offset and the visible part.
    void recompute(const QRectF& image, const QRectF& widget);
    /// Keeps the shown part inside the image: no negative offset, no offset past Wi (1 - 1/f).
    void clampOffset(const QRectF& image);
    void startDrag(const QPointF& position);
    /// Moves the image with the pointer from the last press.
    void pan(const QPointF& position, const QRectF& image, const QRectF& widget);
    /// Zooms by delta steps keeping the image point under anchor in place; a factor above the
    /// smaller image dimension is refused (nothing changes).
    void zoomAt(const QPointF& anchor, int delta, const QRectF& image, const QRectF& widget);
    void reset();
};

} // namespace zv::sarnikui
