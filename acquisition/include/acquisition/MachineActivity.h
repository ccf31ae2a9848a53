#pragma once

// Where the acquisition machine rests and which of its activities other than a run goes on, as
// the Api reports them (Api::restChanged, Api::activityChanged); a run is told by its phases
// (RunPhase.h). The front ends follow the machine by these instead of by its states.

#include <string>

namespace zv::acquisition {

enum class MachineRest
{
    WaitingForMicroscope, // until the microscope is ready (at start, after a stop, once it was lost)
    Idle,                 // the one rest that takes requests
    CannotAcquire,        // no acquisition possible in this process (no GPU, another instance, switched off)
    Final,                // the machine ended after the exit
};

enum class Activity
{
    WhiteLight,             // the white light's live image
    FluoSetup,              // the fluorescence set-up's live image
    FluoShot,               // one fluorescence image
    AutofocusShot,          // one hardware autofocus image
    HardwareAutofocus,      // one hardware autofocus on a laser-spot reference
    SensitivityCalibration, // the hardware autofocus's sensitivity calibration
};

/// "WaitingForMicroscope", "Idle", ...: the enumerator's name; "" for another value.
std::string toString(MachineRest rest);
/// "WhiteLight", "FluoSetup", ...: the enumerator's name; "" for another value.
std::string toString(Activity activity);

} // namespace zv::acquisition
