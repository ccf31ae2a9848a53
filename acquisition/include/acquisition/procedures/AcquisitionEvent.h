#pragma once

// What a procedure can wait for and what a try/catch pair of it can guard. The numbers are part
// of the custom-acquisition language of the Python modules: they never change.

#include <string>

namespace zv::acquisition::procedure {

enum class AcquisitionEvent : int
{
    STARTING = 0,
    STOPPING = 1,
    CALIBRATION_DONE = 2,
    DAC_TUNING_DONE = 3,
    AUTOFOCUS_DONE = 4,
    LOCATION_SHOT_DONE = 5,
    IN_POSITION = 6,
    WHITELIGHT_DONE = 7,
    RECALIBRATION_REQUIRED = 8,
    ERROR_CAUGHT = 9,
    WAKE_UP = 10,
    ETERNITY = 11, // sent by nobody: what a procedure waits for when it waits forever
};

enum class AcquisitionError : int
{
    INVALID_CALIBRATION = 0,
    INVALID_LOCATION = 1,
    INVALID_AUTOFOCUS = 2,
};

/// The enumerator's name ("Eternity" for ETERNITY); "" for any other value.
std::string toString(AcquisitionEvent event);
/// The enumerator's name; "" for any other value.
std::string toString(AcquisitionError error);

} // namespace zv::acquisition::procedure
