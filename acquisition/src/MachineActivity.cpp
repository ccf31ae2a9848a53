#include "acquisition/MachineActivity.h"

namespace zv::acquisition {

std::string toString(MachineRest rest)
{
    switch (rest) {
    case MachineRest::WaitingForMicroscope:
        return "WaitingForMicroscope";
    case MachineRest::Idle:
        return "Idle";
    case MachineRest::CannotAcquire:
        return "CannotAcquire";
    case MachineRest::Final:
        return "Final";
    }
    return "";
}

std::string toString(Activity activity)
{
    switch (activity) {
    case Activity::WhiteLight:
        return "WhiteLight";
    case Activity::FluoSetup:
        return "FluoSetup";
    case Activity::FluoShot:
        return "FluoShot";
    case Activity::AutofocusShot:
        return "AutofocusShot";
    case Activity::HardwareAutofocus:
        return "HardwareAutofocus";
    case Activity::SensitivityCalibration:
        return "SensitivityCalibration";
    }
    return "";
}

} // namespace zv::acquisition
