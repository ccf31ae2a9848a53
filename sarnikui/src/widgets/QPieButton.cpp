#include "sarnikui/widgets/QPieButton.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace zv::sarnikui {

namespace {

const QColor DARK(35, 40, 43);
const QRectF PIE(0.1, 0.1, 0.8, 0.8);

QPen pen(const QColor& colour, double width)
{
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

QPieButton::QPieButton(QPBStatus status, QColor color, QWidget* parent)
    : QWidget(parent), m_status(status), m_colors{color}, m_color(color), m_outline(DARK)
{
}

void QPieButton::setOutlineColor(const QColor& color)
{
    m_outline = color;
    update();
}

void QPieButton::setColor(QColor color)
{
    m_color = color;
    m_colors = {color};
    update();
}

void QPieButton::setStatus(QPBStatus status)
{
    m_status = status;
    update();
}

void QPieButton::addColor(QColor color)
{
    m_colors.push_back(color);
    update();
}

void QPieButton::addColor(QPBStatus status, QColor color)
{
    m_status = status;
    addColor(color);
}

void QPieButton::removeColor(QColor color)
{
    m_colors.erase(std::remove(m_colors.begin(), m_colors.end(), color), m_colors.end());
    update();
}

void QPieButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double m = std::min(width(), height());
    if (m <= 0)
        return;
    painter.scale(m, m);
    const int n = static_cast<int>(m_colors.size());
    const int span = n > 0 ? 5760 / n : 0;
    const auto sectors = [&](bool filled) {
        int start = 1440;
        for (const QColor& colour : m_colors) {
            if (filled) {
                painter.setPen(pen(colour, 1.0 / m));
                painter.setBrush(colour);
                painter.drawPie(PIE, start, span);
            } else {
                painter.setPen(pen(colour, 0.03));
                painter.setBrush(Qt::NoBrush);
                painter.drawArc(PIE, start, span);
            }
            start += span;
        }
    };
    switch (m_status) {
    case Empty:
        painter.setPen(pen(m_outline, 0.03));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(PIE);
        if (isEnabled()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_outline);
            painter.drawRect(QRectF(0.4, 0.485, 0.2, 0.03));
            painter.drawRect(QRectF(0.485, 0.4, 0.03, 0.2));
        }
        break;
    case Defined:
    case Selected:
        sectors(true);
        painter.setPen(pen(m_outline, 0.03));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(PIE);
        if (m_status == Selected) {
            painter.setPen(pen(Qt::white, 0.04));
            painter.drawEllipse(QRectF(0.06, 0.06, 0.88, 0.88));
        }
        break;
    case Hidden:
        sectors(false);
        break;
    }
}

void QPieButton::mousePressEvent(QMouseEvent* /*event*/)
{
    emit pressed(m_status);
}

void QPieButton::mouseDoubleClickEvent(QMouseEvent* /*event*/)
{
    emit doubleClick();
}

} // namespace zv::sarnikui
