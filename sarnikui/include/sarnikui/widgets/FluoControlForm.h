#pragma once

// One fluorescence channel row of the 3D controls: the channel's name, an eye button, an opacity
// slider and a colour button. Every change of colour, opacity or visibility leaves as
// paramsChanged (opacity 0 while hidden).
//
// GUI thread only.

#include <algochain/StainColor.h>
#include <definitions/fluo/FluoChannel.h>

#include <QColor>
#include <QIcon>
#include <QWidget>

namespace Ui {
class FluoControlForm;
}

namespace zv::sarnikui {

class FluoControlForm : public QWidget
{
    Q_OBJECT

public:
    FluoControlForm(FluoChannel channel, QWidget* parent = nullptr);
    ~FluoControlForm() override;

    int opacity() const { return m_opacity; }
    QColor color() const { return m_color; }
    bool isChannelVisible() const { return m_visible; }
    const QIcon& showingIcon() const { return m_showingIcon; }
    const QIcon& hiddenIcon() const { return m_hiddenIcon; }

signals:
    void paramsChanged(StainColor color, int opacity, zv::FluoChannel channel);
    void sliderPressed();
    void sliderReleased();

public slots:
    void setOpacity(int opacity);
    /// Shows the colour on the slider line and the colour button; the channel's colour stays.
    void setColor(QColor color);
    void resetDisplay();
    /// Makes the row active or inactive, child by child; a hidden channel stays hidden.
    void setEnabled(bool enabled);

private slots:
    void changeVisibility();

private:
    StainColor stainColor() const;

    Ui::FluoControlForm* ui;
    FluoChannel m_channel;
    int m_opacity = 100;
    QColor m_color;
    QIcon m_showingIcon;
    QIcon m_hiddenIcon;
    bool m_visible = true;
};

} // namespace zv::sarnikui
