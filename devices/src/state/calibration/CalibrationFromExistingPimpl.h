#pragma once

// The working part of a calibration refresh: the working copy of the calibration, the targets
// learnt from post-checks, the failure to report and the four full-turn sub-states. Device thread.

#include "devices/state/calibration/CalibrationFromExisting.h"

#include <devices/support/CalibId.h>

#include <QObject>

#include <map>
#include <memory>

namespace zv::devices::state::calibstate {

class Opd3GlobalState;
class Tm1GlobalState;

class CalibrationFromExisting::Pimpl : public QObject
{
    Q_OBJECT
public:
    Pimpl(CalibrationFromExisting& state, HologramsAnalyser& analyser);

    HologramsAnalyser* analyser;
    CalibRoiParams calib;
    // In memory only: a restart begins with no target, so the first pre-check refreshes.
    std::map<calibration::CalibId, float> targets;
    bool connectionLost = false;
    std::unique_ptr<ZVError> error;
    zv::CalibrationQuality quality = zv::CalibrationQuality::Invalid;
    bool preCheckOnly = false;
    CalibCheckState* preCheck;
    Tm1GlobalState* tm1Global;
    Opd3GlobalState* opd3Global;
    CalibCheckState* postCheck;
    /// Whether setupSubStates gave the sub-states a helper.
    bool hasHelper = false;

signals:
    void forceFullCalibUpdate();
    void preCalibCheckSufficient();
    /// The refresh cannot run: no calibration helper was set up.
    void refused();
};

} // namespace zv::devices::state::calibstate
