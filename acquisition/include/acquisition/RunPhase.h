#pragma once

// The phases of a standard run as the Api reports them (Api::runPhaseChanged), in the order a run
// goes through them; the front ends follow a run by these instead of by the machine's states.

#include <string>

namespace zv::acquisition {

enum class RunPhase
{
    ReachingIdle,           // the run was asked outside idle: the machine is brought there first
    Calibrating,            // the run began: connection check, first location, calibration
    Acquiring,              // the procedure runs
    Finishing,              // the procedure ended: the writes handed out are waited for
    AcquisitionEnded,       // the acquisition is over with its archive (finished, or cut by a lost microscope)
    WaitingForReconnection, // the microscope was lost: the run waits to resume
    Reconstructing,         // the offline reconstruction runs
    Done,                   // back at rest after the reconstruction
    Failed,                 // ended without its archive (the reason says why), or its reconstruction failed
};

/// "ReachingIdle", "Calibrating", ...: the enumerator's name; "" for another value.
std::string toString(RunPhase phase);

} // namespace zv::acquisition
