#pragma once

// The fluorescence set-up before an acquisition: a live image viewer above one tab per offered
// channel (only the requested ones enabled) and a last "White Light" tab. It never talks to the
// microscope: it asks for live views, snapshots and white light through its signals, shows the
// images its owner feeds to its slots, and on OK hands over the parameters of the requested
// channels (dialogOk) and remembers the tabs' values for the next time. Cancel stores nothing.
//
//   channel tab live on -> fluoParamsChanged, startFluoSettings; off (or tab left) -> stopFluoSettings
//   "White Light" tab current -> startWL; a channel tab current again -> stopWL
//   OK -> warning when a requested channel was never set up -> stopWL or stopFluoSettings -> dialogOk
//
// GUI thread only.

#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>
#include <framestore/FrameKinds.h>

#include <QDialog>
#include <QList>

#include <vector>

namespace Ui {
class QFluoSetupDialog;
}

namespace zv::sarnikui {

class FluoImageViewer;
class QFluoSetupTabWidget;

class QFluoSetupDialog : public QDialog
{
    Q_OBJECT

public:
    /// requested: the channels of the acquisition settings; offered: those of the instrument's
    /// fluorescence configuration, one tab each in this order.
    QFluoSetupDialog(const QList<FluoChannel>& requested, const std::vector<FluoChannel>& offered,
                     QWidget* parent = nullptr);
    ~QFluoSetupDialog() override;

    FluoImageViewer* viewer() const;

signals:
    void fluoParamsChanged(FluoParameters result);
    void dialogOk(FluoParametersList acqParams);
    void acquireSingleShot(FluoParameters result);
    void startFluoSettings(FluoParameters result);
    void stopFluoSettings();
    void startWL();
    void stopWL();

public slots:
    void onNewFluoImage(framedata::FluoImage img);
    void onNewWhiteLightImage(framedata::WhiteLight img);

private slots:
    void intensitySliderChanged(int position);
    void exposureSliderChanged(int value);
    void gainSliderChanged(int position);
    void channelTabChanged(int value);
    void onOkPressed();
    void onAcquireToggled(bool on);
    void onAcquireSingleshotRequested();

private:
    /// The channel tab at index, or null (the "White Light" tab, no tab).
    QFluoSetupTabWidget* channelTab(int index) const;
    /// The parameters of the channel tab at index (an index that is a channel tab).
    FluoParameters tabParameters(int index) const;
    void clearViewer();

    Ui::QFluoSetupDialog* ui;
    QList<bool> channelSetUp;
    std::vector<FluoChannel> channels;
    bool whiteLightLive = false;
};

} // namespace zv::sarnikui
