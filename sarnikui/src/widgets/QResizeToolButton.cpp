#include "sarnikui/widgets/QResizeToolButton.h"

#include <QMouseEvent>

namespace zv::sarnikui {

QResizeToolButton::QResizeToolButton(QWidget* parent) : QToolButton(parent) {}

void QResizeToolButton::mousePressEvent(QMouseEvent* event)
{
    QToolButton::mousePressEvent(event);
    emit mousePressed(event);
}

// The drag belongs to the window being resized, not to the button.
void QResizeToolButton::mouseMoveEvent(QMouseEvent* event)
{
    emit mouseMoved(event);
}

} // namespace zv::sarnikui
