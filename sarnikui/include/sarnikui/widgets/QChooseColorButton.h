#pragma once

// The round colour button of a fluorescence channel row: a pie button in the current colour; a
// press opens the colour wheel over it, and releasing on the wheel sets the colour, closes the
// wheel and emits colorSet. GUI thread only.

#include "sarnikui/widgets/QPieButton.h"

#include <QColor>
#include <QWidget>

namespace zv::sarnikui {

class QColorPicker;

class QChooseColorButton : public QWidget
{
    Q_OBJECT

public:
    explicit QChooseColorButton(QWidget* parent = nullptr);

    QPieButton* pieButton() const { return m_pie; }
    QColorPicker* colorPicker() const { return m_colorPicker; }

signals:
    void colorSet(QColor color);

public slots:
    void externalPressed();
    void buttonPressed(QPBStatus status);
    void colorSelected(QColor color);
    /// Shows the colour without announcing it.
    void setDefaultColor(QColor color);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();

    QPieButton* m_pie;
    double m_pieCentreY = 0.43;
    double m_pieRadius = 0.28;
    QColorPicker* m_colorPicker;
    double m_pickerCentreY = 0.43;
    double m_pickerRadius = 0.4;
};

} // namespace zv::sarnikui
