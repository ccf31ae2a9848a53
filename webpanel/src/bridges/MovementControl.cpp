/*
 * Exposes the microscope stage to the page: position queries and movement commands go to the
 * StageWrapper, and the stage's movement signals are passed on as this bridge's own. Each slot
 * runs its stage call inside guardSlot.
 */
#include "webpanel/bridges/MovementControl.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"

#include <acquisition/StageWrapper.h>
#include <definitions/stage/Position.h>
#include <logging/Logger.h>

namespace zv::webpanel::widgets {

struct MovementControl::Private
{
    // Held by reference and not owned, so the stage has to outlive this bridge.
    zv::acquisition::StageWrapper& stage;
};

MovementControl::MovementControl(WebChannelHelper& channel, zv::acquisition::StageWrapper& stage)
    : m_d(std::make_unique<Private>(Private{stage}))
{
    channel.registerObject(QStringLiteral("movement_control"), this);
    // Signal-to-signal connections: the stage's announcements reach the page without any handler
    // or stored state in between.
    connect(&stage, &zv::acquisition::StageWrapper::movementAllowed, this, &MovementControl::movementAllowed);
    connect(&stage, &zv::acquisition::StageWrapper::movementStopped, this, &MovementControl::movementStopped);
    connect(&stage, &zv::acquisition::StageWrapper::movementNotAllowed, this, &MovementControl::movementNotAllowed);
}

MovementControl::~MovementControl() = default;

QJsonObject MovementControl::position()
{
    return guardSlot(ZV_HERE, "position", [&] { return propertyToQJson(m_d->stage.position()); });
}

bool MovementControl::canDoTranslation()
{
    return guardSlot(ZV_HERE, "canDoTranslation", [&] { return m_d->stage.canDoTranslation(); });
}

void MovementControl::moveToPark()
{
    guardSlot(ZV_HERE, "moveToPark", [&] { m_d->stage.moveToPark(); });
}

void MovementControl::moveZFocus(double zFocusInMicrometers)
{
    // The page gives micrometres and the division turns them into metres: 250 becomes 0.00025. The
    // value is an absolute Z position, not a step from the current one.
    guardSlot(ZV_HERE, "moveZFocus",
              [&] { m_d->stage.moveAxisAbsolute(zv::Axis::Z, zv::Distance(zFocusInMicrometers / 1'000'000.0)); });
}

} // namespace zv::webpanel::widgets
