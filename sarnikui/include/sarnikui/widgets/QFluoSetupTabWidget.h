#pragma once

// One channel's tab of the fluorescence set-up: exposure (ms), gain and light intensity, a
// "Snapshot" button and the button that switches the tab's live view on and off. The tab only
// reports: its owner turns the reports into requests. Hiding the tab (leaving it, or hiding the
// dialog) switches a running live view off. Return typed into the exposure spin box stays there,
// so that it does not press the dialog's default button.
//
// GUI thread only.

#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>

#include <QWidget>

namespace Ui {
class QFluoSetupTabWidget;
}

namespace zv::sarnikui {

class QFluoSetupTabWidget : public QWidget
{
    Q_OBJECT

public:
    QFluoSetupTabWidget(FluoChannel channel, QWidget* parent = nullptr);
    ~QFluoSetupTabWidget() override;

    /// Channel fireEach 1, exposure 0.03 s, gain 50, intensity 0, focus offset 0, no name.
    static FluoParameters defaultFluoParameters(FluoChannel channel);

    FluoChannel getChannel() const { return channel; }
    /// The spin box's value, in milliseconds.
    int getExposure() const;
    int getGain() const;
    int getIntensity() const;
    bool isAcquiring() const { return acquiring; }

signals:
    void acquireSingleshot() const;
    void toggleAcquire(bool) const;
    void intensityChanged(int v) const;
    void exposureChanged(int v) const;
    void gainChanged(int v) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    /// Switches the live view: the button then offers the opposite, "Snapshot" is usable only
    /// while the live view is off.
    void toggleAcquisition();

    Ui::QFluoSetupTabWidget* ui;
    FluoParameters initialParameters;
    FluoChannel channel;
    bool acquiring = false;
};

} // namespace zv::sarnikui
