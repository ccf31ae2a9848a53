#include "hardware/control/ControlReplyHandlers.h"

#include "hardware/control/ZVControlArm.h"
#include "hardware/control/ZVControlMEMS.h"
#include "hardware/control/ZVControlOPD.h"

namespace zv::devices {

ReadyMessageReceived::ReadyMessageReceived(std::function<void()> onReady) : m_onReady(std::move(onReady)) {}

void ReadyMessageReceived::handle(const std::smatch&)
{
    if (m_onReady)
        m_onReady();
}

void ArmParked::handle(const std::smatch&)
{
    m_arm.onParked();
}

void FullTurn::handle(const std::smatch&)
{
    m_arm.onFullTurn();
}

void OPDStopped::handle(const std::smatch&)
{
    m_opd.onStopped();
}

void MemsFailure::handle(const std::smatch& match)
{
    m_mems.addFailure(memsMirrorFromWireId(match[1].str()));
}

} // namespace zv::devices
