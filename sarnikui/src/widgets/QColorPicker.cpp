#include "sarnikui/widgets/QColorPicker.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zv::sarnikui {

namespace {

constexpr int DISC_SIZE = 399;

/// The hue at a clockwise angle from the top (degrees): red at the top, green on the right,
/// cyan at the bottom, violet on the left.
double hueAt(double angle)
{
    if (angle < 90)
        return angle / 90.0 * 120.0;
    if (angle < 180)
        return 120.0 + (angle - 90.0) / 90.0 * 60.0;
    return angle; // 180 cyan, 270 violet, 300 magenta
}

QImage drawDisc()
{
    QImage image(DISC_SIZE, DISC_SIZE, QImage::Format_ARGB32);
    const double centre = (DISC_SIZE - 1) / 2.0;
    const double radius = DISC_SIZE / 2.0;
    const double pi = std::acos(-1.0);
    for (int row = 0; row < DISC_SIZE; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < DISC_SIZE; ++column) {
            const double dx = column - centre;
            const double dy = row - centre;
            const double r = std::sqrt(dx * dx + dy * dy) / radius;
            if (r > 1.0) {
                line[column] = qRgba(0, 0, 0, 0);
                continue;
            }
            double angle = std::atan2(dx, -dy) * 180.0 / pi;
            if (angle < 0)
                angle += 360.0;
            const double saturation = std::min(1.0, r / 0.5);
            const double value = r <= 0.5 ? 1.0 : std::max(0.0, 1.0 - (r - 0.5) / 0.5);
            line[column] = QColor::fromHsvF(static_cast<float>(std::fmod(hueAt(angle), 360.0) / 360.0),
                                            static_cast<float>(saturation), static_cast<float>(value))
                               .rgba();
        }
    }
    return image;
}

} // namespace

const QImage& QColorPicker::discImage()
{
    static const QImage disc = drawDisc();
    return disc;
}

QColorPicker::QColorPicker(QWidget* parent) : QWidget(parent), m_image(discImage()) {}

QColorPicker::~QColorPicker()
{
    restoreCursor();
}

void QColorPicker::setColor(QColor color)
{
    m_currentColor = color;
    update();
}

void QColorPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pickWidth = (1.0 - 2.0 * m_margin) * width();
    m_pickHeight = (1.0 - 2.0 * m_margin) * height();
}

void QColorPicker::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QRect(static_cast<int>(width() * m_margin), static_cast<int>(height() * m_margin),
                            static_cast<int>(m_pickWidth), static_cast<int>(m_pickHeight)),
                      m_image);
    if (m_cursorPoint.x() >= 0) {
        painter.setBrush(m_currentColor);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.drawEllipse(m_cursorPoint, width() * m_margin, height() * m_margin);
    }
}

void QColorPicker::mousePressEvent(QMouseEvent* event)
{
    if (!m_cursorOverridden) {
        QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        m_cursorOverridden = true;
    }
    sample(event->position());
}

void QColorPicker::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::NoButton)
        return;
    sample(event->position());
}

void QColorPicker::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    restoreCursor();
    emit colorSelected(m_currentColor);
    m_cursorPoint = QPointF(-1, -1);
    update();
}

void QColorPicker::leaveEvent(QEvent* event)
{
    restoreCursor();
    m_cursorPoint = QPointF(-1, -1);
    update();
    QWidget::leaveEvent(event);
}

void QColorPicker::restoreCursor()
{
    if (m_cursorOverridden) {
        QApplication::restoreOverrideCursor();
        m_cursorOverridden = false;
    }
}

void QColorPicker::sample(QPointF position)
{
    if (m_pickWidth <= 0 || m_pickHeight <= 0)
        return;
    const double w = width();
    const double h = height();
    double x = position.x();
    double y = position.y();
    const double nx = (x - w / 2) / m_pickWidth * 2;
    const double ny = (y - h / 2) / m_pickHeight * 2;
    if (std::sqrt(nx * nx + ny * ny) > 1) {
        const double a = std::atan2(y - h / 2, x - w / 2);
        x = std::cos(a) * m_pickWidth / 2 + w / 2;
        y = std::sin(a) * m_pickHeight / 2 + h / 2;
    }
    m_cursorPoint = QPointF(x, y);
    const int column =
        std::clamp(static_cast<int>((x - w * m_margin) / m_pickWidth * m_image.width()), 0, m_image.width() - 1);
    const int row =
        std::clamp(static_cast<int>((y - h * m_margin) / m_pickHeight * m_image.height()), 0, m_image.height() - 1);
    m_currentColor = QColor::fromRgba(m_image.pixel(column, row));
    update();
}

} // namespace zv::sarnikui
