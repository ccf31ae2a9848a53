#include "sarnikui/widgets/QChooseColorButton.h"

#include "sarnikui/widgets/QColorPicker.h"

namespace zv::sarnikui {

QChooseColorButton::QChooseColorButton(QWidget* parent)
    : QWidget(parent), m_pie(new QPieButton(Defined, Qt::white, this)), m_colorPicker(new QColorPicker(this))
{
    m_colorPicker->hide();
    connect(m_pie, &QPieButton::pressed, this, &QChooseColorButton::buttonPressed);
    connect(m_colorPicker, &QColorPicker::colorSelected, this, &QChooseColorButton::colorSelected);
}

void QChooseColorButton::externalPressed()
{
    m_colorPicker->show();
    layoutChildren();
}

void QChooseColorButton::buttonPressed(QPBStatus status)
{
    if (status == Defined || status == Selected) {
        m_colorPicker->show();
        layoutChildren();
    }
}

void QChooseColorButton::colorSelected(QColor color)
{
    m_pie->setColor(color);
    m_pie->setStatus(Selected);
    m_pie->setFocus(Qt::OtherFocusReason);
    m_colorPicker->hide();
    layoutChildren();
    emit colorSet(color);
}

void QChooseColorButton::setDefaultColor(QColor color)
{
    m_pie->setColor(color);
    m_pie->setStatus(Selected);
}

void QChooseColorButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void QChooseColorButton::layoutChildren()
{
    const double w = width();
    const double h = height();
    m_pie->setGeometry(static_cast<int>(w / 2 - m_pieRadius * h), static_cast<int>(m_pieCentreY * h - m_pieRadius * h),
                       static_cast<int>(2 * m_pieRadius * h), static_cast<int>(2 * m_pieRadius * h));
    m_colorPicker->setGeometry(static_cast<int>(w / 2 - m_pickerRadius * h),
                               static_cast<int>(m_pickerCentreY * h - m_pickerRadius * h),
                               static_cast<int>(2 * m_pickerRadius * h), static_cast<int>(2 * m_pickerRadius * h));
    // The wheel opens over the button.
    m_colorPicker->raise();
}

} // namespace zv::sarnikui
