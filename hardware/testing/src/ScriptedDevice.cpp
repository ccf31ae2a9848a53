#include "hardware/testing/ScriptedDevice.h"

namespace zv::devices::testing {

void ScriptedDevice::start()
{
    calls << "start";
    if (!answerStart)
        return;
    if (failingStarts > 0) {
        --failingStarts;
        emit connectionFailed();
    } else {
        emit connected();
    }
}

} // namespace zv::devices::testing
