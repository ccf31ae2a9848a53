#include "sarnikui/widgets/QInteractivePanelView.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace zv::sarnikui {

namespace {

const QColor LABEL_COLOUR(100, 140, 160);

QPen solidPen(const QColor& colour, double width)
{
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QColor colourOf(const StainColor& colour, int alpha = 255)
{
    return QColor(colour.r, colour.g, colour.b, alpha);
}

} // namespace

QInteractivePanelView::QInteractivePanelView(QWidget* parent)
    : QWidget(parent), m_fadeMask(512, 512, QImage::Format_ARGB32)
{
    m_fadeMask.fill(QColor(0, 0, 0, 30));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_MouseTracking);
    m_fadeTimer.setInterval(m_fadeInterval);
    connect(&m_fadeTimer, &QTimer::timeout, this, &QInteractivePanelView::fadeGlow);
}

QInteractivePanelView::~QInteractivePanelView() = default;

void QInteractivePanelView::setRIRange(double min, double max)
{
    if (!(max - min > 0))
        return;
    m_fullRiMin = m_viewRiMin = min;
    m_fullRiRange = m_viewRiRange = max - min;
    update();
}

void QInteractivePanelView::setGradientRange(double min, double max)
{
    if (!(max - min > 0))
        return;
    m_fullGradMin = m_viewGradMin = min;
    m_fullGradRange = m_viewGradRange = (max - min) * 0.667;
    update();
}

void QInteractivePanelView::setRanges(double riMin, double riRange, double gradMin, double gradRange)
{
    if (riRange > 0) {
        m_fullRiMin = m_viewRiMin = riMin;
        m_fullRiRange = m_viewRiRange = riRange;
    }
    if (gradRange > 0) {
        m_fullGradMin = m_viewGradMin = gradMin;
        m_fullGradRange = m_viewGradRange = gradRange * 0.667;
    }
    update();
}

void QInteractivePanelView::setStains(QList<Stainwise> stains)
{
    m_stains = std::move(stains);
    update();
}

void QInteractivePanelView::setStainProperties(std::tuple<Stainwise, StainProperties> properties)
{
    const int id = std::get<0>(properties).id;
    if (id == -1)
        return;
    m_stainProperties[id] = std::move(properties);
    update();
}

void QInteractivePanelView::setSelectedStainId(int id)
{
    m_selectedStainId = id;
    update();
}

void QInteractivePanelView::setCursorPoint(std::pair<float, float> point)
{
    m_cursorPoint = point;
    update();
}

void QInteractivePanelView::clearCursorPoint()
{
    m_cursorPoint = {-1.0f, -1.0f};
    update();
}

void QInteractivePanelView::startStaining(int /*id*/, QString /*name*/, QColor color)
{
    m_stainPointColor = color;
    m_glowColor = QColor(255, 255, 255, 255);
    m_stainOverlay = std::make_unique<QImage>(m_overlaySize, m_overlaySize, QImage::Format_ARGB32);
    m_stainOverlay->fill(0);
    m_glowOverlay = std::make_unique<QImage>(m_overlaySize, m_overlaySize, QImage::Format_ARGB32);
    m_glowOverlay->fill(0);
    m_glowPoints.clear();
    m_fadeTimer.start();
}

void QInteractivePanelView::stopStaining()
{
    emit modifyStainFromPV();
    m_fadeTimer.stop();
    m_stainOverlay.reset();
    m_glowOverlay.reset();
}

QPoint QInteractivePanelView::overlayPixel(float ri, float gradient) const
{
    return QPoint(static_cast<int>((ri - m_viewRiMin) / m_viewRiRange * m_overlaySize + 0.5),
                  static_cast<int>((gradient - m_viewGradMin) / m_viewGradRange * m_overlaySize + 0.5));
}

void QInteractivePanelView::drawPoints(QImage& target, const Points& points, const QColor& colour) const
{
    QPainter painter(&target);
    painter.translate(0, target.height());
    painter.scale(1, -1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.5));
    for (const auto& [ri, gradient] : points)
        painter.drawPoint(overlayPixel(ri, gradient));
}

void QInteractivePanelView::drawStainPoints(Points points)
{
    if (!m_stainOverlay)
        return;
    drawPoints(*m_stainOverlay, points, m_stainPointColor);
    update();
}

void QInteractivePanelView::drawGlow()
{
    // The scratch image is kept between steps: a fading step runs every 50 ms.
    if (m_glowScratch.size() != m_glowOverlay->size())
        m_glowScratch = QImage(m_glowOverlay->size(), QImage::Format_ARGB32);
    m_glowScratch.fill(0);
    drawPoints(m_glowScratch, m_glowPoints, m_glowColor);
    QPainter painter(m_glowOverlay.get());
    painter.drawImage(0, 0, m_glowScratch);
}

void QInteractivePanelView::setGlowPoints(Points points)
{
    if (!m_glowOverlay)
        return;
    m_glowPoints = std::move(points);
    drawGlow();
    update();
}

void QInteractivePanelView::fadeGlow()
{
    if (m_glowOverlay) {
        drawGlow();
        QPainter painter(m_glowOverlay.get());
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.drawImage(0, 0, m_fadeMask);
    }
    update();
}

void QInteractivePanelView::moveHitStainToFront()
{
    if (m_hitIndex < 0 || m_hitIndex >= m_stains.size())
        return;
    m_stains.move(m_hitIndex, 0);
    m_hitIndex = 0;
}

QPointF QInteractivePanelView::valueToPixel(double ri, double gradient) const
{
    return QPointF((ri - m_viewRiMin) / m_viewRiRange * width(),
                   (gradient - m_viewGradMin) / m_viewGradRange * height());
}

QPointF QInteractivePanelView::pixelToValue(QPointF pixel) const
{
    const double w = std::max(1, width());
    const double h = std::max(1, height());
    return QPointF(pixel.x() / w * m_viewRiRange + m_viewRiMin, pixel.y() / h * m_viewGradRange + m_viewGradMin);
}

QPointF QInteractivePanelView::fromEvent(QPointF position) const
{
    return QPointF(position.x(), height() - position.y());
}

int QInteractivePanelView::hitTest(QPointF pixel)
{
    const double x = pixel.x();
    const double y = pixel.y();
    const double m = m_edgeMargin;
    int inside = -1;
    for (int i = 0; i < m_stains.size(); ++i) {
        const StainRegion& region = m_stains[i].stainRegion;
        const QPointF lower = valueToPixel(region.indexMin, region.gradNormMin);
        const QPointF upper = valueToPixel(region.indexMax, region.gradNormMax);
        const double x0 = lower.x(), y0 = lower.y(), x1 = upper.x(), y1 = upper.y();
        if (x < x0 || x > x1 || y < y0 || y > y1)
            continue;
        if (x >= x0 + m && x <= x1 - m && y >= y0 + m && y <= y1 - m) {
            if (inside < 0)
                inside = i;
            continue;
        }
        int bits = 0;
        if (x - x0 < m)
            bits |= RiMinEdge;
        else if (x1 - x < m)
            bits |= RiMaxEdge;
        if (y - y0 < m)
            bits |= GradMinEdge;
        else if (y1 - y < m)
            bits |= GradMaxEdge;
        if (bits != 0) {
            m_hitIndex = i;
            return bits;
        }
    }
    if (inside >= 0) {
        m_hitIndex = inside;
        return Inside;
    }
    return 0;
}

void QInteractivePanelView::mousePressEvent(QMouseEvent* event)
{
    m_pressPosition = fromEvent(event->position());
    m_dragFlags = hitTest(m_pressPosition);
    if (m_dragFlags != 0 && !m_stains.isEmpty()) {
        m_draggedStain = m_stains[m_hitIndex];
        emit selectedStainIdChanged(m_draggedStain.id);
    }
    if ((m_dragFlags & Inside) && event->button() == Qt::LeftButton)
        m_dragFlags = Move;
}

void QInteractivePanelView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_stains.isEmpty() || m_draggedStain.asBackground)
        return;
    const QPointF pixel = fromEvent(event->position());
    const QPointF v = pixelToValue(pixel);
    StainRegion region = m_draggedStain.stainRegion;
    double& a = region.indexMin;
    double& b = region.indexMax;
    double& c = region.gradNormMin;
    double& d = region.gradNormMax;
    const double onePixelRi = m_viewRiRange / std::max(1, width());
    const double onePixelGrad = m_viewGradRange / std::max(1, height());
    const int flags = m_dragFlags;
    if (flags & Move) {
        const QPointF p = pixelToValue(m_pressPosition);
        a += v.x() - p.x();
        b += v.x() - p.x();
        c += v.y() - p.y();
        d += v.y() - p.y();
    }
    if (flags & RiMinEdge)
        a = v.x() == b ? v.x() - onePixelRi : v.x();
    if (flags & RiMaxEdge)
        b = a == v.x() ? v.x() + onePixelRi : v.x();
    if (flags & GradMinEdge)
        c = v.y() == d ? v.y() - onePixelGrad : v.y();
    if (flags & GradMaxEdge)
        d = c == v.y() ? v.y() + onePixelGrad : v.y();
    if (flags & (Move | RiMinEdge | RiMaxEdge | GradMinEdge | GradMaxEdge)) {
        if (a > b)
            std::swap(a, b);
        if (c > d)
            std::swap(c, d);
        emit sendStainRegion(m_draggedStain.id, region);
        emit modifyStainFromPV();
        update();
        return;
    }
    const int hover = hitTest(pixel);
    if (hover != m_hoverFlags) {
        m_hoverFlags = hover;
        update();
    }
}

void QInteractivePanelView::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    m_dragFlags = 0;
    emit call3DUpdate(m_draggedStain.id);
}

void QInteractivePanelView::wheelEvent(QWheelEvent* event)
{
    const double w = std::max(1, width());
    const double h = std::max(1, height());
    const QPointF position = event->position();
    const double x = position.x();
    const double y = position.y();
    const QPointF v = pixelToValue(QPointF(x, h - y));
    const int steps = event->angleDelta().y() / -120;
    const double f = std::pow(1.25, steps);
    const double r = std::min(m_fullRiRange, f * m_viewRiRange);
    m_viewRiMin = std::min(m_fullRiMin + m_fullRiRange - r, std::max(m_fullRiMin, v.x() - x / w * r));
    const double g = std::min(m_fullGradRange, f * m_viewGradRange);
    m_viewGradMin = std::min(m_fullGradMin + m_fullGradRange - g, std::max(m_fullGradMin, v.y() - (1 - y / h) * g));
    m_viewRiRange = r;
    m_viewGradRange = g;
    update();
}

QString QInteractivePanelView::volumeText(double cubicMetres)
{
    return QStringLiteral("%1μm³").arg(1e18 * cubicMetres);
}

QPoint QInteractivePanelView::volumeTextPosition(QPoint anchor, int textWidth, const QFontMetrics& metrics, QSize view)
{
    constexpr int EDGE = 2;
    const int x = std::max(EDGE, std::min(anchor.x(), view.width() - textWidth - EDGE));
    const int y = std::max(metrics.ascent() + EDGE, std::min(anchor.y(), view.height() - metrics.descent() - EDGE));
    return {x, y};
}

void QInteractivePanelView::paintEvent(QPaintEvent* event)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // 1. Background.
    QLinearGradient background(QPointF(w, 0), QPointF(0, h));
    background.setColorAt(0, QColor(109, 134, 143));
    background.setColorAt(1, QColor(59, 72, 75));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRect(0, 0, w, h);

    // 2. Axis labels.
    const QFontMetrics metrics(painter.font());
    const QString gradientLabel = QStringLiteral("Index Gradient");
    const QString indexLabel = QStringLiteral("Refractive Index");
    const int a = metrics.horizontalAdvance(gradientLabel);
    const int b = metrics.horizontalAdvance(indexLabel);
    const int f = metrics.height();
    const QRect gradientBox(0, 0, a + 5, f + 5);
    const QRect indexBox(w - b - 5, h - f - 5, b + 5, f + 5);
    for (const auto& [box, text, alignment] : {std::tuple{gradientBox, gradientLabel, Qt::AlignRight | Qt::AlignBottom},
                                               std::tuple{indexBox, indexLabel, Qt::AlignLeft | Qt::AlignTop}}) {
        painter.setPen(Qt::NoPen);
        painter.drawRect(box);
        painter.setPen(solidPen(LABEL_COLOUR, 1));
        painter.drawText(box, static_cast<int>(alignment), text);
    }

    // 3. Cursor label.
    const bool cursorSet = m_cursorPoint.second != -1.0f;
    const QPointF cursorPixel = valueToPixel(m_cursorPoint.first, m_cursorPoint.second);
    if (cursorSet) {
        const QString text = QStringLiteral("(") + QString::number(m_cursorPoint.first, 'g', 6) + QStringLiteral(", ")
                             + QString::number(m_cursorPoint.second, 'g', 6) + QStringLiteral(")");
        const int advance = metrics.horizontalAdvance(text);
        const double px = cursorPixel.x();
        const double py = cursorPixel.y();
        const int s = advance + px + 5 > w ? static_cast<int>(advance + px + 5 - w) : 0;
        const int u = py - f - 5 < 0 ? f + 5 : 0;
        const QRectF box(px - s, h - py - u, advance + 5, f + 5);
        painter.setPen(Qt::NoPen);
        painter.drawRect(box);
        painter.setPen(solidPen(Qt::white, 1));
        painter.drawText(box, Qt::AlignCenter, text);
    }

    // 4. Grid, stopping short of the label boxes.
    QPen grid(QBrush(LABEL_COLOUR), 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(grid);
    for (int i = 1; i <= 5; ++i) {
        const double xi = w / 6.0 * i;
        const double yi = h / 6.0 * i;
        painter.drawLine(QPointF(yi < f + 10 ? a + 10 : 0, yi), QPointF(yi > h - f - 10 ? w - b - 10 : w, yi));
        painter.drawLine(QPointF(xi, xi < a + 10 ? f + 10 : 0), QPointF(xi, xi > w - b - 10 ? h - f - 10 : h));
    }

    // 5. Overlays.
    if (m_glowOverlay)
        painter.drawImage(QRect(0, 0, w, h), *m_glowOverlay);
    if (m_stainOverlay)
        painter.drawImage(QRect(0, 0, w, h), *m_stainOverlay);

    // 6. From here pixel coordinates count from the bottom.
    painter.save();
    painter.translate(0, h);
    painter.scale(1, -1);
    if (cursorSet) {
        painter.setPen(solidPen(Qt::white, 1));
        painter.drawLine(cursorPixel - QPointF(2.5, 0), cursorPixel + QPointF(2.5, 0));
        painter.drawLine(cursorPixel - QPointF(0, 2.5), cursorPixel + QPointF(0, 2.5));
    }

    // 7. Stains, adding up in colour.
    if (!m_stains.isEmpty()) {
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        for (int i = 0; i < m_stains.size(); ++i) {
            const Stainwise& stain = m_stains[i];
            const StainRegion& region = stain.stainRegion;
            const QPointF pa = valueToPixel(region.indexMin, region.gradNormMin);
            const QPointF pb = valueToPixel(region.indexMax, region.gradNormMax);
            const QPointF pc = valueToPixel(region.indexMax, region.gradNormMin);
            const QPointF pd = valueToPixel(region.indexMin, region.gradNormMax);
            QPen outline = solidPen(colourOf(stain.color), 1.2);
            if (!stain.isVisible)
                outline.setDashPattern({3, 4});
            if (stain.id == m_selectedStainId) {
                painter.setBrush(Qt::NoBrush);
                painter.setPen(solidPen(Qt::white, 2));
                painter.drawRect(QRectF(pd + QPointF(-5, 5), pc + QPointF(5, -5)));
            }
            const bool hit = i == m_hitIndex;
            if (stain.asBackground) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QBrush(colourOf(stain.color), Qt::DiagCrossPattern));
                painter.drawRect(QRectF(pd, pc));
            } else {
                painter.save();
                painter.translate((pa + pb) / 2);
                painter.scale((pb.x() - pa.x()) / 2, (pb.y() - pa.y()) / 2);
                painter.setPen(Qt::NoPen);
                const double k = std::clamp(stain.hardness * 0.9999, 0.0, 1.0);
                const int alpha = static_cast<int>(255 * stain.alpha) & 0xff;
                const QColor core =
                    (m_hoverFlags == Inside && hit) ? QColor(255, 255, 255, alpha) : colourOf(stain.color, alpha);
                QLinearGradient fill(QPointF(0, 0), QPointF(1, 0));
                fill.setColorAt(0, core);
                fill.setColorAt(k, core);
                fill.setColorAt(1, colourOf(stain.color, 0));
                painter.setBrush(fill);
                const QPolygonF triangle({QPointF(0, 0), QPointF(1, -1), QPointF(1, 1)});
                for (int quarter = 0; quarter < 4; ++quarter) {
                    painter.drawPolygon(triangle);
                    painter.rotate(90);
                }
                painter.restore();
            }
            painter.setBrush(Qt::NoBrush);
            const auto edge = [&](int bit, QPointF from, QPointF to) {
                painter.setPen((m_hoverFlags & bit) && hit ? solidPen(Qt::white, 2.4) : outline);
                painter.drawLine(from, to);
            };
            edge(RiMinEdge, pa, pd);
            edge(RiMaxEdge, pc, pb);
            edge(GradMinEdge, pa, pc);
            edge(GradMaxEdge, pd, pb);
        }
        painter.setBrush(Qt::NoBrush);
    }
    painter.restore();

    // 8. Volume labels, upright again.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    bold.setPointSize(14);
    for (const Stainwise& stain : m_stains) {
        const auto found = m_stainProperties.find(stain.id);
        if (found == m_stainProperties.end())
            continue;
        const QPointF pd = valueToPixel(stain.stainRegion.indexMin, stain.stainRegion.gradNormMax);
        painter.setPen(QColor(30, 30, 30));
        painter.setFont(bold);
        const QString text = volumeText(std::get<1>(found->second).volume);
        const QFontMetrics metrics(bold);
        painter.drawText(volumeTextPosition(QPoint(static_cast<int>(pd.x() + 10), static_cast<int>(h - pd.y() + 25)),
                                            metrics.horizontalAdvance(text), metrics, size()),
                         text);
    }

    // 9. Zoom map.
    if (m_viewRiRange != m_fullRiRange || m_viewGradRange != m_fullGradRange) {
        painter.save();
        painter.translate(w / 16, h / 16);
        painter.scale(w / 6, h / 6);
        painter.setPen(solidPen(Qt::white, 8.0 / w));
        painter.drawRect(QRectF(0, 0, 1, 1));
        painter.drawRect(QRectF((m_viewRiMin - m_fullRiMin) / m_fullRiRange,
                                1 - (m_viewGradMin - m_fullGradMin) / m_fullGradRange, m_viewRiRange / m_fullRiRange,
                                -m_viewGradRange / m_fullGradRange));
        painter.restore();
    }
    painter.end();

    // 10.
    QWidget::paintEvent(event);
}

} // namespace zv::sarnikui
