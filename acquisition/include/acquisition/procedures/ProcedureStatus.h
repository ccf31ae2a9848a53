#pragma once

#include <string>

namespace zv::acquisition::procedure {

/// Where a procedure's run stands.
enum class ProcedureStatus : int
{
    IDLE = 0,
    RUNNING = 1,
    STOP_REQUESTED = 2,
    FINISHED = 3,
};

/// The enumerator's name; "" for any other value.
std::string toString(ProcedureStatus status);

} // namespace zv::acquisition::procedure
