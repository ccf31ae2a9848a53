#include "sarnikui/widgets/QImageVisualizationEmbed.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zv::sarnikui {

namespace {

const QString UNIT = QString(QChar(0x03BC)) + "m";

QPen overlayPen(const QColor& colour, int width)
{
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

// ---- measure line ----

void MeasureLine::addPoint(const QPointF& p)
{
    if (!start) {
        start = p;
        cursor = p;
    } else if (!end) {
        end = p;
        lengthUm = distance(*start, *end);
    } else {
        start = p;
        end.reset();
        lengthUm = 0;
    }
}

void MeasureLine::moveTo(const QPointF& p)
{
    cursor = p;
    if (start && !end)
        lengthUm = distance(*start, cursor);
}

double MeasureLine::distance(const QPointF& a, const QPointF& b) const
{
    const double dx = (a.x() - b.x()) * umPerPixelX;
    const double dy = (a.y() - b.y()) * umPerPixelY;
    return std::sqrt(dx * dx + dy * dy);
}

// ---- brush ----

StainDrawingState::StainDrawingState() : brushCursor(QPixmap(":/gfx/brush")) {}

StainDrawingState::~StainDrawingState()
{
    delete overlay;
}

void StainDrawingState::reset()
{
    delete overlay;
    overlay = nullptr;
    strokeVoxels.clear();
    hoverVoxels.clear();
    stainedVoxels.clear();
}

// ---- view ----

QImageVisualizationEmbed::QImageVisualizationEmbed(QWidget* parent)
    : QWidget(parent), viewport(new ImageViewport), measureLine(new sarnikui::MeasureLine),
      drawing(new StainDrawingState)
{
}

QImageVisualizationEmbed::~QImageVisualizationEmbed()
{
    delete image;
    delete annotations;
    delete viewport;
    delete measureLine;
    delete drawing;
}

QImage QImageVisualizationEmbed::grabImage()
{
    return grab(QRect(0, 0, width(), height())).toImage();
}

void QImageVisualizationEmbed::clear()
{
    exitDisplayPixelMode();
    exitMeasureLineMode();
    exitStainDrawingMode();
    viewport->reset();
    update();
}

int QImageVisualizationEmbed::planeZ() const
{
    return annotations ? annotations->z().value() : 0;
}

double QImageVisualizationEmbed::voxelWidth() const
{
    return annotations ? annotations->voxelSize().width().value().count() : 0.0;
}

double QImageVisualizationEmbed::voxelHeight() const
{
    return annotations ? annotations->voxelSize().height().value().count() : 0.0;
}

double QImageVisualizationEmbed::voxelDepth() const
{
    return annotations ? annotations->voxelSize().depth().value().count() : 0.0;
}

QRectF QImageVisualizationEmbed::imageRect() const
{
    return image ? QRectF(image->rect()) : QRectF();
}

QRectF QImageVisualizationEmbed::widgetRect() const
{
    return QRectF(rect());
}

QPointF QImageVisualizationEmbed::widgetToImage(const QPointF& p) const
{
    if (!image)
        return QPointF(0, 0);
    const double f = viewport->factor();
    return QPointF(image->width() * p.x() / width() / f + viewport->offset.x(),
                   image->height() * p.y() / height() / f + viewport->offset.y());
}

QPointF QImageVisualizationEmbed::imageToWidget(const QPointF& p) const
{
    if (!image)
        return QPointF(0, 0);
    const double f = viewport->factor();
    return QPointF((p.x() - viewport->offset.x()) * width() / image->width() * f,
                   (p.y() - viewport->offset.y()) * height() / image->height() * f);
}

QPointF QImageVisualizationEmbed::pixelCentre(const QPointF& p)
{
    return QPointF(std::floor(p.x()) + 0.5, std::floor(p.y()) + 0.5);
}

ScaleBar QImageVisualizationEmbed::computeScaleBar(int widgetWidth, int imageWidth, double voxelWidth, float zoom)
{
    static constexpr double LENGTHS[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500};
    ScaleBar bar;
    const double shown = static_cast<float>(imageWidth / zoom);
    const double umPerPixel = shown * 1000000.0 * voxelWidth / widgetWidth;
    const double target = widgetWidth * umPerPixel * 0.125;
    double length = 500;
    for (const double candidate : LENGTHS)
        if (candidate >= target) {
            length = candidate;
            break;
        }
    bar.text = QString::number(length, 'g', 6) + UNIT;
    // Without a scale (no voxel size) the bar has no width.
    const int barWidth = umPerPixel > 0 && std::isfinite(umPerPixel) ? static_cast<int>(length / umPerPixel + 0.5) : 0;
    bar.rect = QRect(bar.leftMargin, widgetWidth - bar.bottomMargin, barWidth, bar.height);
    return bar;
}

QString QImageVisualizationEmbed::positionText(const QPointF& pixel, int z, double width, double height, double depth)
{
    const auto micrometres = [](double position, double size) {
        return QString::number(static_cast<float>(position * size) * 1000000.0, 'g', 6) + UNIT;
    };
    return "(" + micrometres(pixel.x(), width) + ", " + micrometres(pixel.y(), height) + ", " + micrometres(z, depth)
           + ")";
}

QString QImageVisualizationEmbed::lengthText(double lengthUm)
{
    return QString::number(lengthUm, 'f', 1) + UNIT;
}

// ---- planes ----

void QImageVisualizationEmbed::newStainedRIPlane(framedata::StainedRIPlane stainedPlane)
{
    // The frame library lays a plane out as {rows, columns}, row after row.
    const int rows = stainedPlane.dims()[0];
    const int columns = stainedPlane.dims()[1];
    // A frame without pixels leaves the view empty (black, input ignored) rather than holding a
    // zero-sized image that every conversion would divide by.
    QImage* next = nullptr;
    if (stainedPlane.data() && rows > 0 && columns > 0) {
        next = new QImage(columns, rows, QImage::Format_RGBA8888);
        const auto* source = stainedPlane.data();
        const std::size_t lineBytes = static_cast<std::size_t>(columns) * sizeof(unsigned int);
        for (int r = 0; r < rows; ++r)
            std::memcpy(next->scanLine(r), source + static_cast<std::size_t>(r) * columns, lineBytes);
    }
    delete image;
    image = next;
    delete annotations;
    // A frame without pixels carries no record either.
    annotations = next ? new annotations::PlaneAnnotations(stainedPlane.annotations()) : nullptr;
    viewport->recompute(imageRect(), widgetRect());
    if (mode == DisplayPixel && image && selectedPixel.x() != -1)
        emit selectedVoxelChanged(Voxel{planeZ(), static_cast<int>(std::floor(selectedPixel.y())),
                                        static_cast<int>(std::floor(selectedPixel.x()))});
    if (mode == StainDrawing && image) {
        delete drawing->overlay;
        drawing->overlay = new QImage(image->size(), QImage::Format_RGBA8888);
        drawing->overlay->fill(Qt::transparent);
    }
    update();
}

// ---- modes ----

void QImageVisualizationEmbed::leaveMode()
{
    switch (mode) {
    case MeasureLine:
        mode = NoMode;
        exitMeasureLineMode();
        measureLine->umPerPixelX = 0;
        measureLine->umPerPixelY = 0;
        measureLine->lengthUm = 0;
        measureLine->cursor = QPointF(-1, -1);
        break;
    case DisplayPixel:
        mode = NoMode;
        exitDisplayPixelMode();
        selectedPixel = QPointF(-1, -1);
        break;
    case StainDrawing:
        mode = NoMode;
        exitStainDrawingMode();
        drawing->reset();
        setCursor(Qt::ArrowCursor);
        setMouseTracking(false);
        break;
    default:
        break;
    }
}

void QImageVisualizationEmbed::switchDisplayPixelMode()
{
    if (mode == DisplayPixel)
        exitDisplayPixelMode();
    else
        enterDisplayPixelMode();
}

void QImageVisualizationEmbed::switchMeasureLineMode()
{
    if (mode == MeasureLine)
        exitMeasureLineMode();
    else
        enterMeasureLineMode();
}

void QImageVisualizationEmbed::enterDisplayPixelMode()
{
    leaveMode();
    if (image) {
        mode = DisplayPixel;
        emit displayPixelEnabled(true);
    }
    update();
}

void QImageVisualizationEmbed::exitDisplayPixelMode()
{
    leaveMode();
    emit displayPixelEnabled(false);
    update();
}

void QImageVisualizationEmbed::enterMeasureLineMode()
{
    leaveMode();
    if (image) {
        mode = MeasureLine;
        emit measureLineEnabled(true);
        measureLine->umPerPixelX = voxelWidth() * 1000000.0;
        measureLine->umPerPixelY = voxelHeight() * 1000000.0;
        measureLine->lengthUm = 0;
        measureLine->cursor = QPointF(-1, -1);
    }
    update();
}

void QImageVisualizationEmbed::exitMeasureLineMode()
{
    leaveMode();
    emit measureLineEnabled(false);
    update();
}

void QImageVisualizationEmbed::startStainDrawingMode(QColor drawingColor)
{
    leaveMode();
    if (image) {
        drawing->overlay = new QImage(image->size(), QImage::Format_RGBA8888);
        drawing->overlay->fill(Qt::transparent);
        drawing->color = drawingColor;
        setCursor(drawing->brushCursor);
        setMouseTracking(true);
        mode = StainDrawing;
        emit stainDrawingStart();
    }
    update();
}

void QImageVisualizationEmbed::stopStainDrawingMode()
{
    if (mode == StainDrawing)
        exitStainDrawingMode();
}

void QImageVisualizationEmbed::exitStainDrawingMode()
{
    leaveMode();
    emit stainDrawingEnd(collectVoxels());
    update();
}

QList<Voxel> QImageVisualizationEmbed::collectVoxels() const
{
    return QList<Voxel>(drawing->stainedVoxels.begin(), drawing->stainedVoxels.end());
}

void QImageVisualizationEmbed::paintBrush(const QPointF& position)
{
    QList<Voxel>& target = drawing->glowMode ? drawing->hoverVoxels : drawing->strokeVoxels;
    target.clear();
    const int wi = image->width(), hi = image->height();
    const double r = static_cast<double>(drawing->brushRadius) / std::min(width(), height()) * wi / viewport->factor();
    const float threshold = std::max(1.0f, static_cast<float>(r * r));
    const double px = position.x(), py = position.y();
    const int z = planeZ();
    const QRgb paint = drawing->color.rgba();
    const int firstRow = static_cast<int>(std::floor(py - r)), lastRow = static_cast<int>(std::floor(py + r));
    const int firstColumn = static_cast<int>(std::floor(px - r)), lastColumn = static_cast<int>(std::floor(px + r));
    for (int j = std::max(0, firstRow); j <= std::min(hi - 1, lastRow); ++j)
        for (int i = std::max(0, firstColumn); i <= std::min(wi - 1, lastColumn); ++i) {
            if ((px - i) * (px - i) + (py - j) * (py - j) > threshold)
                continue;
            target.append(Voxel{z, j, i});
            if (!drawing->glowMode) {
                drawing->stainedVoxels.insert(Voxel{z, j, i});
                if (drawing->overlay)
                    drawing->overlay->setPixel(i, j, paint);
            }
        }
}

// ---- painting ----

void QImageVisualizationEmbed::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!image) {
        // rect(), not geometry(): the parent's coordinates would offset the fill inside the
        // aspect-ratio container.
        painter.setPen(Qt::black);
        painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
        painter.drawRect(rect());
        return;
    }
    const double f = viewport->factor();
    const QRectF source(viewport->offset.x(), viewport->offset.y(), image->width() / f, image->height() / f);
    const QRectF target(0, 0, width(), height());
    painter.drawImage(target, *image, source);
    const QPen white = overlayPen(Qt::white, 1);
    if (f > 1) {
        painter.setPen(white);
        painter.drawRect(viewport->overviewRect);
        painter.drawImage(viewport->overviewRect, *image);
        painter.drawRect(viewport->visibleRect);
    }

    const ScaleBar bar = computeScaleBar(width(), image->width(), voxelWidth(), viewport->factor());
    painter.fillRect(bar.rect, bar.backgroundColor);
    painter.setPen(bar.textColor);
    painter.drawText(bar.rect, Qt::AlignCenter, bar.text);

    if (mode == DisplayPixel && selectedPixel.x() != -1) {
        painter.setPen(white);
        const QPointF p = imageToWidget(selectedPixel);
        painter.drawLine(QPointF(p.x() - 2.5, p.y()), QPointF(p.x() + 2.5, p.y()));
        painter.drawLine(QPointF(p.x(), p.y() - 2.5), QPointF(p.x(), p.y() + 2.5));
        painter.drawText(QPointF(p.x() + 5, p.y() - 5),
                         positionText(selectedPixel, planeZ(), voxelWidth(), voxelHeight(), voxelDepth()));
    } else if (mode == MeasureLine && measureLine->start) {
        painter.setPen(white);
        const QPointF from = imageToWidget(*measureLine->start);
        painter.drawLine(from, imageToWidget(measureLine->end ? *measureLine->end : measureLine->cursor));
        painter.drawText(from + QPointF(5, -5), lengthText(measureLine->lengthUm));
    } else if (mode == StainDrawing && drawing->overlay) {
        const auto previous = painter.compositionMode();
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.drawImage(target, *drawing->overlay, source);
        painter.setCompositionMode(previous);
    }
}

void QImageVisualizationEmbed::resizeEvent(QResizeEvent*)
{
    if (image)
        viewport->recompute(imageRect(), widgetRect());
    update();
}

// ---- input ----

void QImageVisualizationEmbed::mousePressEvent(QMouseEvent* event)
{
    if (!image)
        return;
    const QPointF position = event->position();
    lastMousePos = position;
    viewport->startDrag(position);
    if (event->modifiers() & Qt::ShiftModifier)
        return;
    if (mode == DisplayPixel) {
        selectedPixel = pixelCentre(widgetToImage(position));
        emit selectedVoxelChanged(Voxel{planeZ(), static_cast<int>(std::floor(selectedPixel.y())),
                                        static_cast<int>(std::floor(selectedPixel.x()))});
    } else if (mode == MeasureLine) {
        setMouseTracking(true);
        const QPointF p = widgetToImage(position);
        measureLine->moveTo(p);
        measureLine->addPoint(p);
    } else if (mode == StainDrawing) {
        drawing->glowMode = false;
        paintBrush(widgetToImage(position + QPointF(drawing->offsetX, drawing->offsetY)));
        emit stainVoxels(drawing->strokeVoxels);
    }
    update();
}

void QImageVisualizationEmbed::mouseMoveEvent(QMouseEvent* event)
{
    if (!image)
        return;
    const QPointF position = event->position();
    if (mode == NoMode || mode == DisplayPixel) {
        if ((event->modifiers() & Qt::ShiftModifier) && (event->buttons() & Qt::LeftButton)) {
            setCursor(Qt::ClosedHandCursor);
            viewport->pan(position, imageRect(), widgetRect());
            update();
        } else if (event->buttons() & Qt::LeftButton) {
            setCursor(Qt::SizeVerCursor);
            const int k = static_cast<int>((position.y() - lastMousePos.y()) * -0.25);
            if (k != 0) {
                lastMousePos = position;
                emit requestNewZSlice(k / std::abs(k));
            }
        } else if (event->buttons() & Qt::RightButton) {
            viewport->zoomAt(lastMousePos, static_cast<int>(2 * (viewport->pressPos.y() - position.y())), imageRect(),
                             widgetRect());
            viewport->startDrag(position);
            update();
        }
    } else if (mode == StainDrawing) {
        drawing->glowMode = !(event->buttons() & Qt::LeftButton);
        paintBrush(widgetToImage(position + QPointF(drawing->offsetX, drawing->offsetY)));
        if (drawing->glowMode)
            emit glowVoxels(drawing->hoverVoxels);
        else
            emit stainVoxels(drawing->strokeVoxels);
        update();
    } else if (mode == MeasureLine && hasMouseTracking()) {
        measureLine->moveTo(widgetToImage(position));
        update();
    }
}

void QImageVisualizationEmbed::mouseReleaseEvent(QMouseEvent*)
{
    setCursor(Qt::ArrowCursor);
    if (mode == StainDrawing)
        exitStainDrawingMode();
}

void QImageVisualizationEmbed::mouseDoubleClickEvent(QMouseEvent*)
{
    if (mode == MeasureLine)
        setMouseTracking(false);
}

void QImageVisualizationEmbed::wheelEvent(QWheelEvent* event)
{
    if (!image)
        return;
    viewport->zoomAt(event->position(), event->angleDelta().y(), imageRect(), widgetRect());
    update();
}

} // namespace zv::sarnikui
