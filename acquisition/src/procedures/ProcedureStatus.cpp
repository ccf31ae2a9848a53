#include "acquisition/procedures/ProcedureStatus.h"

namespace zv::acquisition::procedure {

std::string toString(ProcedureStatus status)
{
    switch (status) {
    case ProcedureStatus::IDLE:
        return "IDLE";
    case ProcedureStatus::RUNNING:
        return "RUNNING";
    case ProcedureStatus::STOP_REQUESTED:
        return "STOP_REQUESTED";
    case ProcedureStatus::FINISHED:
        return "FINISHED";
    }
    return "";
}

} // namespace zv::acquisition::procedure
