#include "acquisition/RunPhase.h"

namespace zv::acquisition {

std::string toString(RunPhase phase)
{
    switch (phase) {
    case RunPhase::ReachingIdle:
        return "ReachingIdle";
    case RunPhase::Calibrating:
        return "Calibrating";
    case RunPhase::Acquiring:
        return "Acquiring";
    case RunPhase::Finishing:
        return "Finishing";
    case RunPhase::AcquisitionEnded:
        return "AcquisitionEnded";
    case RunPhase::WaitingForReconnection:
        return "WaitingForReconnection";
    case RunPhase::Reconstructing:
        return "Reconstructing";
    case RunPhase::Done:
        return "Done";
    case RunPhase::Failed:
        return "Failed";
    }
    return "";
}

} // namespace zv::acquisition
