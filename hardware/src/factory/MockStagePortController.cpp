#include "hardware/factory/MockStagePortController.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zv::devices {
namespace {

constexpr std::array<Axis, 3> axes{Axis::X, Axis::Y, Axis::Z};
// Metres travelled per millisecond at one millimetre per second.
constexpr double metresPerMsAtOneMmPerSecond = 1e-6;
constexpr double positionTolerance = 1e-9;

double coordinate(const Position& position, Axis axis)
{
    return position.coord(axis).count();
}

} // namespace

MockStagePortController::MockStagePortController(const Speed& speed, std::chrono::milliseconds commandLag, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)), m_commandLag(commandLag),
      m_speedMmPerSecond(speed.count())
{
}

MockStagePortController::MockStagePortController(const MockStagePortController& other) : MockSerialPortController(other)
{
    const std::lock_guard lock(other.m_mutex);
    m_clock = other.m_clock;
    m_motion = other.m_motion;
    m_current = other.m_current;
    m_target = other.m_target;
    m_velocity = other.m_velocity;
    m_lastUpdate = other.m_lastUpdate;
    m_commandLag = other.m_commandLag;
    m_speedMmPerSecond = other.m_speedMmPerSecond;
}

MockStagePortController::~MockStagePortController() = default;

void MockStagePortController::startMovement(const Position& target)
{
    const std::lock_guard lock(m_mutex);
    update();
    m_motion = Motion::ToTarget;
    m_target = target;
}

void MockStagePortController::setMoveAtSpeed(const Position& velocity)
{
    const std::lock_guard lock(m_mutex);
    update();
    if (velocity == Position()) {
        m_motion = Motion::Idle;
        m_target = m_current;
        return;
    }
    m_motion = Motion::AtSpeed;
    m_velocity = velocity;
}

void MockStagePortController::stopMovement()
{
    const std::lock_guard lock(m_mutex);
    update();
    m_motion = Motion::Idle;
    m_target = m_current;
}

bool MockStagePortController::isMoving()
{
    const std::lock_guard lock(m_mutex);
    update();
    return m_motion != Motion::Idle;
}

Position MockStagePortController::currentPosition()
{
    const std::lock_guard lock(m_mutex);
    update();
    return m_current;
}

Position MockStagePortController::targetPosition()
{
    const std::lock_guard lock(m_mutex);
    update();
    return m_motion == Motion::AtSpeed ? Position() : m_target;
}

std::chrono::milliseconds MockStagePortController::commandLag()
{
    const std::lock_guard lock(m_mutex);
    update();
    return m_commandLag;
}

void MockStagePortController::update()
{
    const auto now = m_clock();
    step(std::chrono::duration<double, std::milli>(now - m_lastUpdate).count());
    m_lastUpdate = now;
}

bool MockStagePortController::closeEnough() const
{
    return std::all_of(axes.begin(), axes.end(), [this](Axis axis) {
        const double current = coordinate(m_current, axis);
        const double target = coordinate(m_target, axis);
        return std::abs(current - target) <= positionTolerance || (current >= 0.0 && target >= 0.0);
    });
}

void MockStagePortController::step(double elapsedMs)
{
    const double travel = elapsedMs * m_speedMmPerSecond * metresPerMsAtOneMmPerSecond;
    switch (m_motion) {
    case Motion::ToTarget:
        for (const Axis axis : axes) {
            const double current = coordinate(m_current, axis);
            const double distance = coordinate(m_target, axis) - current;
            const double next = current + std::copysign(std::min(std::abs(distance), travel), distance);
            // The stage never reaches positive coordinates: zero is its limit on every axis.
            m_current.setAxis(axis, Distance(next >= 0.0 ? 0.0 : next));
        }
        if (closeEnough()) {
            m_motion = Motion::Idle;
            m_target = m_current;
        }
        break;
    case Motion::AtSpeed:
        for (const Axis axis : axes)
            m_current.setAxis(axis, Distance(coordinate(m_current, axis) + travel * coordinate(m_velocity, axis)));
        break;
    case Motion::Idle:
        break;
    }
}

} // namespace zv::devices
