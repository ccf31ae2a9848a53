/*
 * Runs a callable and turns a Disconnection thrown from it into one handler call, with an error
 * type picked by the module that was lost. Other exceptions pass through to the caller, as does
 * whatever the handler itself throws.
 */
#include "devices/utils/DisconnectionCatcher.h"

#include "devices/UserErrors.h"

#include <utility>

namespace zv::devices::utils {

DisconnectionCatcher::DisconnectionCatcher(Handler handler) : m_handler(std::move(handler)) {}

void DisconnectionCatcher::run(std::function<void()> call) const
{
    try {
        call();
    } catch (const Disconnection& lost) {
        onDisconnection(lost.moduleType());
    }
}

std::function<void()> DisconnectionCatcher::wrap(std::function<void()> call) const
{
    // The lambda holds this, not a copy, so the catcher must outlive each function returned here.
    return [this, call = std::move(call)] { run(call); };
}

void DisconnectionCatcher::onDisconnection(const ModuleType& module) const
{
    switch (module) {
    case ModuleType::Control:
        m_handler(ControlDisconnection());
        break;
    case ModuleType::Fluo:
        m_handler(FluoDisconnection());
        break;
    case ModuleType::Camera:
        m_handler(CameraDisconnection());
        break;
    case ModuleType::Stage:
        m_handler(StageDisconnection());
        break;
    default:
        // A module this layer does not know: nothing to report.
        break;
    }
}

} // namespace zv::devices::utils
