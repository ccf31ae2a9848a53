#pragma once

// The time-lapse set-up: the tempo (as fast as possible, or one frame every H:M:S), the finish
// condition (manual, or after D:H:M:S), how often the refractive index is taken, the mounting
// medium, a forced calibration and each fluorescence channel's rate. OK emits the request as
// AcquisitionSettings and remembers the choices for the next dialog; a request the owner's check
// refuses keeps the dialog open with the user's choices. Also the three user errors with which
// the receiver refuses an inconsistent request.
//
// GUI thread only.

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/fluo/FluoChannel.h>
#include <zvtools/ZVError.h>

#include <QDialog>
#include <QList>

#include <chrono>
#include <functional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QRadioButton;
class QSpinBox;
class MountingMediumInputForm;

namespace zv::sarnikui {

class Fluo4DSpeedConfigurationWidget;

/// Neither the refractive index nor any fluorescence channel is asked for.
ZVError makeNothingToAcquireError();
/// Some cycle would measure nothing.
ZVError makeMeasurementEachTimeError();
/// The period is shorter than the configured channels need (minimumPeriodMs).
ZVError makeAcquisitionSpeedError(int minimumPeriodMs);

class Q4DSetupDialog : public QDialog
{
    Q_OBJECT

public:
    /// Whether a request may go on; a check that refuses one tells the user why itself.
    using Check = std::function<bool(const AcquisitionSettings&)>;

    /// The max-speed mode's label gives minimumMeasurementDuration as the time of a frame.
    Q4DSetupDialog(const std::vector<FluoChannel>& channels, std::chrono::duration<double> minimumMeasurementDuration,
                   QWidget* parent = nullptr);
    ~Q4DSetupDialog() override;

    /// Run at OK before dialogOk: a refused request emits nothing, stores nothing and leaves the
    /// dialog open.
    void setCheck(Check check);

signals:
    void dialogOk(AcquisitionSettings settings);

private slots:
    void onCheckBoxToggled(bool checked);
    void setCustomSpeed();

private:
    void acceptSettings();
    AcquisitionSettings buildSettings() const;

    QRadioButton* m_maxSpeed = nullptr;
    QRadioButton* m_customSpeed = nullptr;
    QSpinBox* m_riFireEachHours = nullptr;
    QSpinBox* m_riFireEachMinutes = nullptr;
    QSpinBox* m_riFireEachSeconds = nullptr;
    QRadioButton* m_manualStop = nullptr;
    QRadioButton* m_automaticStop = nullptr;
    QSpinBox* m_stopAfterDays = nullptr;
    QSpinBox* m_stopAfterHours = nullptr;
    QSpinBox* m_stopAfterMinutes = nullptr;
    QSpinBox* m_stopAfterSeconds = nullptr;
    QCheckBox* m_riAcquire = nullptr;
    QSpinBox* m_riSpeedInput = nullptr;
    MountingMediumInputForm* m_mediumForm = nullptr;
    QCheckBox* m_forceCalibration = nullptr;
    QGroupBox* m_fluoGroup = nullptr;

    QList<Fluo4DSpeedConfigurationWidget*> fluoWidgets;
    double minimumPeriodMs = 0.0;
    Check m_check;
};

} // namespace zv::sarnikui
