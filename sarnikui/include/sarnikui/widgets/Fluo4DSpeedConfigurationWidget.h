#pragma once

// One fluorescence channel's row of the time-lapse set-up: whether the channel fires and every
// how many frames.
//
// GUI thread only.

#include <definitions/fluo/FluoChannel.h>

#include <QWidget>

class QCheckBox;
class QSpinBox;

namespace zv::sarnikui {

class Fluo4DSpeedConfigurationWidget : public QWidget
{
    Q_OBJECT

public:
    Fluo4DSpeedConfigurationWidget(FluoChannel channel, QWidget* parent = nullptr);
    ~Fluo4DSpeedConfigurationWidget() override;

    FluoChannel channel() const { return m_channel; }
    int fireEach() const;
    bool isChecked() const;

signals:
    void channelToggled(bool checked);
    void channelFrequencyChanged(int fireEach);

private:
    QCheckBox* m_checkBox = nullptr;
    QSpinBox* m_spinBox = nullptr;
    FluoChannel m_channel;
};

} // namespace zv::sarnikui
