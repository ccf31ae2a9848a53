#include "hardware/control/ZVControlArm.h"

#include "hardware/DeviceEvents.h"
#include "hardware/LogAndThrow.h"
#include "hardware/control/ControlCommands.h"
#include "hardware/serial/SerialDevice.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace zv::devices {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

// -1 (also as the all-ones unsigned value) means "no position".
std::string positionText(std::int64_t position)
{
    return position == -1 ? "invalid" : std::to_string(position);
}

std::string targetText(std::uint64_t target)
{
    return target == std::numeric_limits<std::uint64_t>::max() ? "invalid" : std::to_string(target);
}

} // namespace

ZVControlArm::ZVControlArm(SerialDevice& device, ZVControlDeviceEvents& events) : m_device(device), m_events(events)
{
    // Taking the mutex before waking closes the gap between a waiter's check and its wait.
    m_disconnection = QObject::connect(&m_device, &GenericDevice::disconnected, [this] {
        const std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    });
}

ZVControlArm::~ZVControlArm()
{
    QObject::disconnect(m_disconnection);
}

void ZVControlArm::moveTo(std::uint64_t target)
{
    if (target > static_cast<std::uint64_t>(m_control.ticks)) {
        log()->error("{}:{} MOT HOME {} command out of range!", ZV_HERE, targetText(target));
        throw std::runtime_error("ZVSerialControl::smHome: invalid target for arm motor: " + targetText(target));
    }
    bool alreadyThere = false;
    {
        const std::lock_guard lock(m_mutex);
        log()->debug("{}:{} moveTo {} (currently at {} with target {})", ZV_HERE, targetText(target),
                     positionText(m_parkedAt), positionText(m_targetPos));
        if (m_parkedAt >= 0 && static_cast<std::uint64_t>(m_parkedAt.load()) == target) {
            m_targetPos = -1;
            alreadyThere = true;
        } else {
            m_targetPos = static_cast<std::int64_t>(target);
            m_parkedAt = -1;
        }
    }
    // Told outside the lock: a receiver connected directly may move the arm again.
    if (alreadyThere) {
        emit m_events.armStopped();
        return;
    }
    m_device.send(std::make_unique<ArmMoveTo>(target), false);
}

void ZVControlArm::moveRelativeToPark(int offset)
{
    // 64-bit arithmetic: the same remainder as 32 bits wherever those do not overflow. A negative
    // remainder becomes a huge target that moveTo refuses.
    const std::int64_t target = (static_cast<std::int64_t>(offset) + m_control.parkPos) % m_control.ticks;
    moveTo(static_cast<std::uint64_t>(target));
}

void ZVControlArm::rotate(double speed)
{
    const double value = std::round(speed * m_control.speedMult);
    if (!(std::fabs(value) < 2147483648.0)) {
        log()->warn("{}:{} MOT FREE command out of range: {}", ZV_HERE, value);
        return;
    }
    setRotationSpeed(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
}

std::int64_t ZVControlArm::fullTurnPosition()
{
    const auto position = m_fullTurnPos.load();
    if (position == -1) {
        log()->warn("{}:{} Full turn signal position not defined yet, returned default value '0'.", ZV_HERE);
        return 0;
    }
    return position;
}

void ZVControlArm::setFullTurnPosition(std::uint64_t position)
{
    const auto reduced = position % static_cast<std::uint64_t>(m_control.ticks);
    m_device.send(std::make_unique<SetFullTurnPosition>(reduced), false);
    const std::lock_guard lock(m_mutex);
    m_fullTurnPos = static_cast<std::int64_t>(reduced);
}

bool ZVControlArm::takeFullTurn()
{
    return m_fullTurnSeen.exchange(false);
}

std::int64_t ZVControlArm::preparationPosition()
{
    return m_preparationPos;
}

void ZVControlArm::setPreparationPosition(std::uint64_t position)
{
    const std::lock_guard lock(m_mutex);
    m_preparationPos = static_cast<std::int64_t>(position % static_cast<std::uint64_t>(m_control.ticks));
}

void ZVControlArm::resetPreparationPosition()
{
    const std::lock_guard lock(m_mutex);
    m_preparationPos = ((-200 % m_control.ticks) + m_control.ticks) % m_control.ticks;
}

void ZVControlArm::moveToPreparationPosition(bool wait)
{
    const auto target = static_cast<std::uint64_t>(m_preparationPos.load());
    if (wait)
        moveToAndWait(target);
    else
        moveTo(target);
}

bool ZVControlArm::moveToAndWait(std::uint64_t target)
{
    moveTo(target);
    return waitParked(std::chrono::seconds(2));
}

bool ZVControlArm::parkedLocked() const
{
    if ((m_parkedAt == -1) == (m_targetPos == -1))
        throw std::runtime_error("ZVSerialControl::parked: state of the arm is unknown.");
    return m_parkedAt != -1;
}

bool ZVControlArm::waitParked(std::chrono::seconds timeout)
{
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::seconds(0));
    for (;;) {
        if (!m_device.isReady())
            return false;
        if (parkedLocked())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        m_changed.wait_until(lock, deadline);
    }
    log()->warn("{}:{} timeout: targetPos={}, parkedAt={}", ZV_HERE, positionText(m_targetPos),
                positionText(m_parkedAt));
    m_parkedAt = m_targetPos;
    m_targetPos = -1;
    return false;
}

std::int64_t ZVControlArm::ticks()
{
    return m_control.ticks;
}

std::chrono::milliseconds ZVControlArm::armToPositionTimeout()
{
    return std::chrono::milliseconds(m_control.armToPositionTimeoutMs);
}

std::chrono::milliseconds ZVControlArm::fullTurnTimeout(float speed)
{
    // A speed of 0 or less (or one so small that the time is beyond any integer) has no turn time.
    if (!(speed > 0.0f) || !(1500.0f / speed < 9.2e18f))
        hardware::logAndThrow<zv::LogicError>(ZV_HERE, "Invalid arm speed: " + std::to_string(speed));
    return std::chrono::milliseconds(static_cast<std::int64_t>(1500.0f / speed));
}

void ZVControlArm::setRotationSpeed(std::uint32_t value)
{
    if (value > 10000) {
        log()->warn("{}:{} MOT FREE command out of range: {}", ZV_HERE, value);
        return;
    }
    m_device.send(std::make_unique<SetArmRotating>(static_cast<std::int32_t>(value)), false);
    const std::lock_guard lock(m_mutex);
    m_parkedAt = -1;
    m_targetPos = -1;
}

void ZVControlArm::setConfiguration(const ControlConfiguration& control)
{
    // Every position is reduced modulo the steps of one turn.
    if (control.ticks <= 0)
        hardware::logAndThrow<zv::LogicError>(ZV_HERE,
                                              "Arm steps per turn must be above 0: " + std::to_string(control.ticks));
    m_control = control;
    resetPreparationPosition();
    const std::lock_guard lock(m_mutex);
    m_parkedAt = m_control.parkPos;
    m_targetPos = -1;
}

void ZVControlArm::reset()
{
    setConfiguration(m_control);
}

std::int64_t ZVControlArm::currentPosition() const
{
    return m_parkedAt;
}

void ZVControlArm::onParked()
{
    log()->trace("{}:{} Arm at position", ZV_HERE);
    {
        const std::lock_guard lock(m_mutex);
        if (m_targetPos == -1) {
            log()->debug("{}:{} targetPos_ was -1!", ZV_HERE);
            return;
        }
        m_parkedAt = m_targetPos;
        m_targetPos = -1;
        m_changed.notify_all();
    }
    emit m_events.armStopped();
}

void ZVControlArm::onFullTurn()
{
    m_fullTurnSeen = true;
    emit m_events.fullTurn();
}

} // namespace zv::devices
