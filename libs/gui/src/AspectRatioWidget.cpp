/*
 * Listens for its own child events and builds a spacer, widget, spacer row around the first widget
 * that arrives. Every resize or ratio change then recomputes the three stretch shares and the
 * row's direction, so the layout itself does the placing. Until a child has been taken, a new
 * ratio is only stored.
 */
#include "gui/AspectRatioWidget.h"

#include "GuiLog.h"

#include <QBoxLayout>
#include <QChildEvent>
#include <QResizeEvent>
#include <QSpacerItem>

#include <cmath>

AspectRatioWidget::AspectRatioWidget(QWidget* parent) : QWidget(parent) {}

AspectRatioWidget::~AspectRatioWidget() = default;

void AspectRatioWidget::setRatio(double r)
{
    m_ratio = r;
    distribute(size());
}

QWidget* AspectRatioWidget::widget() const
{
    return m_widget;
}

// Layouts are children too, so the setLayout call below arrives here again; the widget-type test
// filters it out.
void AspectRatioWidget::childEvent(QChildEvent* event)
{
    if (event->type() != QEvent::ChildAdded || !event->child()->isWidgetType())
        return;
    auto* child = static_cast<QWidget*>(event->child());
    if (m_taken && child == m_widget)
        return;
    if (m_taken) {
        // Refused without throwing: an exception must not leave Qt's event dispatch. The widget
        // stays a child but is kept out of sight and out of the layout.
        zv::gui::guiLogger()->error("{}:{} A widget was already contained", ZV_HERE);
        child->hide();
        return;
    }
    auto* box = new QBoxLayout(QBoxLayout::LeftToRight);
    m_widget = child;
    m_taken = true;
    zv::gui::guiLogger()->trace("{}:{} Adding widget \"{}\" to aspect ratio constraint.", ZV_HERE,
                                child->objectName().toStdString());
    box->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    box->addWidget(child, 0);
    box->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    // QWidget refuses a second layout, so an existing one has to go first; deleting null does
    // nothing.
    delete layout();
    setLayout(box);
    setContentsMargins(0, 0, 0, 0);
    setMinimumSize(200, 200);
}

void AspectRatioWidget::resizeEvent(QResizeEvent* event)
{
    distribute(event->size());
}

// Stretches are proportions of the longer side. With ratio 1.0, a 400 x 200 area gives outer 400,
// inner 200 and shares 100, 200, 100 from left to right. The indices 0, 1 and 2 rely on the
// insertion order in childEvent.
void AspectRatioWidget::distribute(const QSize& size)
{
    auto* box = qobject_cast<QBoxLayout*>(layout());
    if (!m_taken || !box)
        return;
    // Without a ratio or an area there is nothing to keep: the shares stay as they are.
    if (!(m_ratio > 0.0) || !std::isfinite(m_ratio) || size.width() <= 0 || size.height() <= 0)
        return;
    int outer = 0;
    int inner = 0;
    if (static_cast<double>(size.width()) / size.height() > m_ratio) {
        box->setDirection(QBoxLayout::LeftToRight);
        outer = width();
        inner = static_cast<int>(std::trunc(height() * m_ratio));
    } else {
        box->setDirection(QBoxLayout::TopToBottom);
        outer = height();
        inner = static_cast<int>(std::trunc(width() / m_ratio));
    }
    const int spacer = (outer - inner) / 2;
    box->setStretch(0, spacer);
    box->setStretch(1, inner);
    box->setStretch(2, spacer);
}
