#include "hardware/testing/StageStub.h"

#include <hardware/Disconnection.h>
#include <hardware/stage/PriorTransactions.h>

namespace zv::devices::testing {

void StageStub::setConfiguration(const StageConfiguration& section)
{
    calls.push_back({"setConfiguration", Position()});
    configuration = section;
    if (section.coordinateSystem) {
        const std::lock_guard lock(m_mutex);
        m_coordinateSystem = *section.coordinateSystem;
    }
}

void StageStub::disableBacklash()
{
    calls.push_back({"disableBacklash", Position()});
    backlashDisabled = true;
}

void StageStub::skipLimits()
{
    calls.push_back({"skipLimits", Position()});
    limitsSkipped = true;
}

bool StageStub::moveTo(const std::string& operation, const Position& argument, const Position& end, double margin)
{
    if (!ready)
        throw Disconnection(ModuleType::Stage, "not ready to " + operation);
    calls.push_back({operation, argument, margin});
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
        if (priorWireValue(axis, end.coord(axis).count()) > 0) {
            emit m_events.disconnected();
            return false;
        }
    }
    emit m_events.translationStarted();
    setPosition(end);
    emit m_events.movementStopped();
    return true;
}

void StageStub::moveToPark()
{
    moveTo("moveToPark", parkPosition(), parkPosition());
}

void StageStub::moveAxisAbsolute(Axis axis, const Distance& coord)
{
    Position end = position();
    end.setAxis(axis, coord);
    moveTo("moveAxisAbsolute", Position().incrementAxis(axis, coord), end);
}

void StageStub::moveXYAbsolute(const Position& target)
{
    Position end = target;
    end.setAxis(Axis::Z, position().coord(Axis::Z));
    moveTo("moveXYAbsolute", target, end);
}

void StageStub::moveAbsolute(const Position& target)
{
    moveTo("moveAbsolute", target, target);
}

void StageStub::safeMoveAbsolute(const Position& target, const Distance& zSafetyMargin)
{
    moveTo("safeMoveAbsolute", target, target, zSafetyMargin.count());
}

CoordinateSystem StageStub::coordinateSystem() const
{
    const std::lock_guard lock(m_mutex);
    return m_coordinateSystem;
}

Position StageStub::position() const
{
    const std::lock_guard lock(m_mutex);
    return m_position;
}

void StageStub::setPosition(const Position& position)
{
    const std::lock_guard lock(m_mutex);
    m_position = position;
}

void StageStub::retrievePosition(bool final)
{
    if (!ready)
        throw Disconnection(ModuleType::Stage, "not ready to retrieve the position");
    calls.push_back({"retrievePosition", Position()});
    if (final)
        emit m_events.movementStopped();
}

void StageStub::moveRelative(const Position& displacement)
{
    moveTo("moveRelative", displacement, position() + displacement);
}

void StageStub::moveAxisRelative(Axis axis, const Distance& distance)
{
    moveRelative(Position().incrementAxis(axis, distance));
}

} // namespace zv::devices::testing
