#pragma once

// The states of a full calibration, built by its constructor; for the microscope and its tests.

#include <devices/state/calibration/FullCalibrationState.h>

#include <memory>

namespace zv {
class TraceableFinalState;
class TraceableState;
} // namespace zv

namespace zv::devices::state::calibstate {

class CalibratedCheckState;
class CalibrationErrorState;
class DynDacState;
class FinalizeState;
class FloatingOriginState;
class InitializeState;
class OPDState;
class SetupState;
class TM1State;

struct FullCalibrationState::States
{
    zv::TraceableState* running;
    zv::TraceableState* checking;
    zv::TraceableFinalState* finished;
    CalibrationErrorState* error;
    InitializeState* initialize;
    SetupState* setupStep;
    FloatingOriginState* floatingOrigin;
    TM1State* tm1;
    OPDState* opd;
    DynDacState* dynDac;
    FinalizeState* finalize;
    zv::TraceableFinalState* runningFinished;
    CalibratedCheckState* calibratedCheck;
    zv::TraceableFinalState* checkingFinished;
    std::shared_ptr<ICalibrationHelper> helper;
    /// The initial state of running until a helper is set up.
    zv::TraceableState* noHelper;
};

} // namespace zv::devices::state::calibstate
