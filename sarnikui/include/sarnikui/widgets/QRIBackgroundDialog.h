#pragma once

// The dialog before a single acquisition: whether to acquire the refractive index, the mounting
// medium, a forced calibration and the fluorescence channels to record. OK emits the request as
// AcquisitionSettings and remembers the choices for the next time.
//
// GUI thread only.

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/fluo/FluoChannel.h>

#include <QDialog>
#include <QList>

#include <vector>

class QCheckBox;
class QDialogButtonBox;
class MountingMediumInputForm;

namespace zv::sarnikui {

class QRIBackgroundDialog : public QDialog
{
    Q_OBJECT

public:
    QRIBackgroundDialog(std::vector<FluoChannel> channels, QWidget* parent = nullptr);
    ~QRIBackgroundDialog() override;

signals:
    void dialogOk(AcquisitionSettings settings);

private slots:
    void onCancelClicked();
    void onOkClicked();

private:
    QCheckBox* m_acquireRI = nullptr;
    QCheckBox* m_forceCalibration = nullptr;
    MountingMediumInputForm* m_mediumForm = nullptr;
    QDialogButtonBox* m_buttonBox = nullptr;
    QList<QCheckBox*> m_channelBoxes;
    std::vector<FluoChannel> m_channels;
};

} // namespace zv::sarnikui
