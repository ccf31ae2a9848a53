#include "sarnikui/widgets/QDetachedWidget.h"

#include <QCloseEvent>

namespace zv::sarnikui {

QDetachedWidget::QDetachedWidget(QWidget* parent) : QWidget(parent) {}

void QDetachedWidget::moveEvent(QMoveEvent* /*event*/)
{
    emit move();
}

void QDetachedWidget::resizeEvent(QResizeEvent* /*event*/)
{
    emit resize();
}

// The event stays accepted: the widget closes.
void QDetachedWidget::closeEvent(QCloseEvent* /*event*/)
{
    emit aboutToClose();
}

} // namespace zv::sarnikui
